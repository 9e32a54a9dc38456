#include "app/model/run_presence.h"

#include <utility>

namespace kestrune {
namespace {

class NoWindow final : public ChatWindowControl {
 public:
  bool exists() const override { return false; }
  bool isMinimised() const override { return false; }
  void minimise(std::function<void()>) override {}
  void restoreAndActivate() override {}
};

class NoVignette final : public VignetteSurface {
 public:
  void show() override {}
  void hide() override {}
  bool isShown() const override { return false; }
};

ChatWindowControl& windowOrNone(ChatWindowControl* window) {
  static NoWindow none;
  return window != nullptr ? *window : none;
}

VignetteSurface& vignetteOrNone(VignetteSurface* vignette) {
  static NoVignette none;
  return vignette != nullptr ? *vignette : none;
}

}  // namespace

RunPresence::RunPresence(Services services)
    : loop_(services.loop),
      orchestrator_(services.orchestrator),
      runState_(services.runState),
      window_(windowOrNone(services.window)),
      vignette_(vignetteOrNone(services.vignette)),
      stop_(services.stop),
      sleeper_(services.sleeper != nullptr ? *services.sleeper : Sleeper::real()),
      captureWork_(services.captureWork) {}

RunPresence::~RunPresence() {
  // A control whose click could reach nothing any more does not stay on the screen.
  removeStopControl();
  loop_.cancel(minimizeTimer_);
  loop_.cancel(hiddenWaitTimer_);
}

void RunPresence::runningChanged(bool isRunning) {
  cancelPendingMinimize();
  loop_.cancel(hiddenWaitTimer_);
  hiddenWaitTimer_ = {};
  // Work the window started for a run ends with it: the run's ticket stops when the run ends.
  if (isRunning) {
    presentStopControl(runState_.run);
    showVignette();
    minimizeTimer_ = loop_.postAfter(runMinimizeDelay, guarded([this] {
                                       minimizeTimer_ = {};
                                       scheduleRunMinimize();
                                     }));
  } else {
    removeStopControl();
    hideVignette();
    restoreChatWindow();
  }
}

void RunPresence::runWaitsForUser() {
  hideVignette();
  restoreChatWindow();
}

void RunPresence::showVignette() {
  if (isVignetteShowing_) return;
  vignette_.show();
  isVignetteShowing_ = true;
}

void RunPresence::hideVignette() {
  if (!isVignetteShowing_) return;
  vignette_.hide();
  isVignetteShowing_ = false;
}

void RunPresence::yieldWindowToSettings() {
  // The glow goes so that nothing covers the prompt. The window itself stays where it is: the
  // prompt and the help are its own dialogs, shown above it, and a window sent behind the others
  // would keep the focus while the user cannot see it.
  hideVignette();
}

// The Stop control shows while the published state says running; its click stops the run it was
// shown for, and only while that run is still the active one (a click that arrives late must not
// stop the next run). The run's end removes it, not the click.
void RunPresence::presentStopControl(const RunTicket& run) {
  if (stop_ == nullptr) return;
  stop_->present(guarded([&orchestrator = orchestrator_, generation = run.generation] {
    const std::optional<RunTicket> active = orchestrator.activeRun();
    if (active && active->generation == generation) orchestrator.stopRun();
  }));
}

void RunPresence::removeStopControl() {
  if (stop_ != nullptr && stop_->isPresented()) stop_->remove();
}

bool RunPresence::cancelPendingMinimize() {
  if (!minimizeTimer_) return false;
  loop_.cancel(minimizeTimer_);
  minimizeTimer_ = {};
  return true;
}

void RunPresence::scheduleRunMinimize() {
  if (!runState_.isRunning) return;
  // A run that waits for an answer has had its first screen long since.
  if (runState_.isWaitingForUserInput) return;
  minimizeChatWindowDuringRun();
}

void RunPresence::minimizeChatWindowDuringRun() {
  if (!window_.exists() || window_.isMinimised()) {
    // The run needs its first screen whether or not there is a window to move away.
    startInitialCapture();
    return;
  }
  didMinimizeChatWindow_ = true;
  // The window manager hides the window later than asked: capture once the window is really
  // gone from the screen (the control reports it unmapped, or hidden when iconifying failed) and
  // not before the short wait, so the first screen never shows the chat.
  struct Progress {
    bool gone = false;
    bool waited = false;
    bool started = false;
  };
  auto progress = std::make_shared<Progress>();
  auto startWhenBoth = [this, progress] {
    if (!progress->gone || !progress->waited || std::exchange(progress->started, true)) return;
    startInitialCapture();
  };
  loop_.cancel(hiddenWaitTimer_);
  hiddenWaitTimer_ = loop_.postAfter(minimizeHiddenWait, guarded([this, progress, startWhenBoth] {
                                       hiddenWaitTimer_ = {};
                                       progress->waited = true;
                                       startWhenBoth();
                                     }));
  window_.minimise(guarded([progress, startWhenBoth] {
    progress->gone = true;
    startWhenBoth();
  }));
}

void RunPresence::startInitialCapture() {
  const RunTicket run = runState_.run;
  if (!runState_.isRunning || run.stop.stop_requested()) return;
  if (initialCaptureGeneration_ == run.generation) return;  // one capture loop per run
  initialCaptureGeneration_ = run.generation;
  runGuarded(captureWork_, lifetime_,
             [this, &session = orchestrator_.screenshotSession(), callbacks = permissionCallbacksFor(orchestrator_, run),
              ticket = run](std::stop_token workStop) -> std::function<void()> {
               {
                 const AnyStop stop{ticket.stop, workStop};
                 session.captureInitialScreen(callbacks, stop.token());
               }
               return [this, generation = ticket.generation] {
                 if (initialCaptureGeneration_ == generation) initialCaptureGeneration_.reset();
               };
             });
}

ScreenshotPermissionCallbacks RunPresence::permissionCallbacksFor(OrchestratorFacade& facade, const RunTicket& run) {
  // Called on the capturing thread, in step with the capture: the wait is cleared before the
  // run is let go on, and the facade ignores both calls once the run is over.
  OrchestratorFacade* orchestrator = &facade;
  return ScreenshotPermissionCallbacks{
      .onPermissionMissing =
          [orchestrator, run](ScreenshotCaptureService::CaptureError::Kind) {
            if (!run.stop.stop_requested()) orchestrator->showScreenRecordingPermissionMissing(run);
          },
      .onPermissionRestored =
          [orchestrator, run] {
            if (!run.stop.stop_requested()) orchestrator->clearScreenRecordingPermissionWait(run);
          },
  };
}

void RunPresence::restoreChatWindow() {
  // A minimise that will now never happen must not leave the run without its first screen.
  if (cancelPendingMinimize() && runState_.isRunning) startInitialCapture();
  if (!didMinimizeChatWindow_) return;
  if (!window_.exists()) return;
  window_.restoreAndActivate();
  didMinimizeChatWindow_ = false;
}

void RunPresence::installAnswerCallback() {
  // Runs on the orchestrator's threads and reaches the presence only through posts.
  orchestrator_.setOnUserAnswerSubmitted(
      [&loop = loop_, &orchestrator = orchestrator_, &sleeper = sleeper_,
       minimize = guarded([this] { minimizeChatWindowDuringRun(); })](std::stop_token stop) {
        loop.post(minimize);
        if (!sleeper.sleep(answerCapturePause, stop)) return;
        const std::optional<RunTicket> run = orchestrator.activeRun();
        if (!run) return;
        const AnyStop both{stop, run->stop};
        orchestrator.screenshotSession().captureCurrentFrame(permissionCallbacksFor(orchestrator, *run), both.token());
      });
}

}  // namespace kestrune
