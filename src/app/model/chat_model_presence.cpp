// The window's presence while a run is active: the glow, the minimise and the run's first
// screen, the restore at the end, the intake of step results and reports, and the work after the
// user has answered a question of the run.

#include <utility>

#include "app/model/chat_model.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

bool isWaiting(const PublishedRunState& s) {
  return s.isWaitingForUserInput || s.isWaitingForScreenshotPermission || s.isWaitingForAccessibilityPermission;
}

std::optional<SystemTime> observationTime(const PublishedRunState& s) {
  if (!s.lastObservation) return std::nullopt;
  return s.lastObservation->timestamp;
}


}  // namespace

void ChatModel::reactToRunState(const PublishedRunState& previous, const PublishedRunState& current) {
  if (current.isRunning != previous.isRunning) handleRunningChange(current.isRunning);
  if (current.isWaitingForUserInput && !previous.isWaitingForUserInput) handleUserInputWaitChange();
  if (current.isWaitingForScreenshotPermission && !previous.isWaitingForScreenshotPermission) {
    handlePermissionWaitChange();
  }
  if (current.isWaitingForAccessibilityPermission && !previous.isWaitingForAccessibilityPermission) {
    handlePermissionWaitChange();
  }
  if (observationTime(current) != observationTime(previous)) handleObservationChange(observationTime(current));
  // The waits took the glow away; the run going on without any wait brings it back.
  if (previous.isRunning && current.isRunning && isWaiting(previous) && !isWaiting(current)) showVignette();
}

void ChatModel::handleRunningChange(bool isRunning) {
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

void ChatModel::handleUserInputWaitChange() {
  setHasRevealedRunReport(false);
  hideVignette();
  restoreChatWindow();
}

void ChatModel::handlePermissionWaitChange() {
  handleUserInputWaitChange();
  refreshAccessibilityAndStartProbe();
}

void ChatModel::showVignette() {
  if (isVignetteShowing_) return;
  vignette_.show();
  isVignetteShowing_ = true;
}

void ChatModel::hideVignette() {
  if (!isVignetteShowing_) return;
  vignette_.hide();
  isVignetteShowing_ = false;
}

// The Stop control shows while the published state says running; its click stops the run it was
// shown for, and only while that run is still the active one (a click that arrives late must not
// stop the next run). The run's end removes it, not the click.
void ChatModel::presentStopControl(const RunTicket& run) {
  if (stop_ == nullptr) return;
  stop_->present(guarded([&orchestrator = orchestrator_, generation = run.generation] {
    const std::optional<RunTicket> active = orchestrator.activeRun();
    if (active && active->generation == generation) orchestrator.stopRun();
  }));
}

void ChatModel::removeStopControl() {
  if (stop_ != nullptr && stop_->isPresented()) stop_->remove();
}

bool ChatModel::cancelPendingMinimize() {
  if (!minimizeTimer_) return false;
  loop_.cancel(minimizeTimer_);
  minimizeTimer_ = {};
  return true;
}

void ChatModel::scheduleRunMinimize() {
  if (!runState_.isRunning) return;
  // A run that waits for an answer has had its first screen long since.
  if (runState_.isWaitingForUserInput) return;
  minimizeChatWindowDuringRun();
}

void ChatModel::minimizeChatWindowDuringRun() {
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

void ChatModel::startInitialCapture() {
  const RunTicket run = runState_.run;
  if (!runState_.isRunning || run.stop.stop_requested()) return;
  if (initialCaptureGeneration_ == run.generation) return;  // one capture loop per run
  initialCaptureGeneration_ = run.generation;
  runBlockingOn(captureWork_, [this, &session = orchestrator_.screenshotSession(),
                               callbacks = permissionCallbacksFor(orchestrator_, run),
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

ScreenshotPermissionCallbacks ChatModel::permissionCallbacksFor(OrchestratorFacade& facade, const RunTicket& run) {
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

void ChatModel::restoreChatWindow() {
  // A minimise that will now never happen must not leave the run without its first screen.
  if (cancelPendingMinimize() && runState_.isRunning) startInitialCapture();
  if (!didMinimizeChatWindow_) return;
  if (!window_.exists()) return;
  window_.restoreAndActivate();
  didMinimizeChatWindow_ = false;
}

// --- step results and reports -------------------------------------------------------------------

void ChatModel::handleObservationChange(const std::optional<SystemTime>& newTimestamp) {
  if (!runState_.lastObservation) return;
  if (newTimestamp && lastObservationTimestamp_ && *newTimestamp == *lastObservationTimestamp_) return;
  lastObservationTimestamp_ = newTimestamp;
  const Observation observation = *runState_.lastObservation;
  const std::string notice = highDemandNoticeFor(observation);
  if (!notice.empty()) enqueueAssistantText(notice, observation.timestamp, false, false);
  const std::string line = userFacingText(observation);
  if (line == executionErrorLineText) notices_.noteFailureTold();
  if (!line.empty()) appendObservationLine(line, observation.timestamp);
}

void ChatModel::appendObservationLine(std::string_view text, SystemTime timestamp) {
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;
  ChatMessage message;
  message.role = ChatRole::assistant;
  message.text = trimmed;
  message.timestamp = timestamp;
  message.isHidden = true;
  appendMessage(std::move(message));
  recordSummaryTurn("assistant", trimmed);
}

void ChatModel::handleAssistantReport(const AssistantReport& report) {
  assertOwnerThread();
  const SystemTime timestamp = report.timestamp == SystemTime{} ? clock_.now() : report.timestamp;
  loop_.post(guarded([this, title = report.title, text = report.text, timestamp] {
    enqueueAssistantMessage(title, text, timestamp);
  }));
}

void ChatModel::takeRunReport(const AssistantReport& report) {
  enqueueAssistantMessage(report.title, report.text, report.timestamp == SystemTime{} ? clock_.now() : report.timestamp);
}

void ChatModel::enqueueAssistantMessage(std::string_view title, std::string_view text, SystemTime timestamp) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;
  if (title == assistantMessageTitle) {
    enqueueAssistantText(trimmed, timestamp, true, false);
  } else if (title == assistantReportTitle) {
    notices_.noteFailureTold();  // the run's report says how it went
    enqueueAssistantText(trimmed, timestamp, false, true);
  }
}

// --- the run's callbacks ------------------------------------------------------------------------

void ChatModel::installRunCallbacks() {
  // Both run on the orchestrator's threads and reach the model only through posts.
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
  orchestrator_.setOnScreenshotPermissionFailure(
      [&loop = loop_, refresh = guarded([this] { refreshAccessibilityAndStartProbe(); })] { loop.post(refresh); });
}

}  // namespace kestrune
