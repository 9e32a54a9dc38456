#pragma once

// The window's presence while a run is active: the glow and the Stop control while the published
// state says running, the window stepping aside 4 s after the start and the run's first screen
// taken once it is gone, the restore when the run ends or waits for the user, and the window's
// work after the user has answered a question of the run. GUI thread only; it never blocks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/model/blocking_work.h"
#include "app/model/desktop_presence.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "app/model/orchestrator_facade.h"
#include "foundation/clock.h"

namespace kestrune {

// How long after a run starts the window steps aside.
inline constexpr std::chrono::milliseconds runMinimizeDelay{4000};
// The least time between minimising the window and the first capture of a run; the capture also
// waits until the window has left the screen.
inline constexpr std::chrono::milliseconds minimizeHiddenWait{500};
// How long a run waits for the first screen that the window takes once it has stepped aside
// before it captures the screen itself: the minimise delay, the wait for hiding, and a margin
// for the capture.
inline constexpr std::chrono::milliseconds firstScreenWaitLimit{7000};
// The pause between the minimise after an answer and the fresh frame.
inline constexpr std::chrono::milliseconds answerCapturePause{500};

class RunPresence {
 public:
  struct Services {
    EventLoop& loop;
    OrchestratorFacade& orchestrator;
    // The model's copy of the published state, read at every reaction.
    const PublishedRunState& runState;
    ChatWindowControl* window = nullptr;    // none: nothing is minimised
    VignetteSurface* vignette = nullptr;    // none: no glow
    StopControlSurface* stop = nullptr;     // none: no Stop control
    Sleeper* sleeper = nullptr;             // the pause after an answer; none: real pauses
    BlockingWork& captureWork;              // the first-screen capture loop
  };
  // Everything referenced must outlive the presence.
  explicit RunPresence(Services services);
  ~RunPresence();
  RunPresence(const RunPresence&) = delete;
  RunPresence& operator=(const RunPresence&) = delete;

  bool didMinimizeChatWindow() const { return didMinimizeChatWindow_; }
  bool isVignetteShowing() const { return isVignetteShowing_; }
  bool isInitialCaptureRunning() const { return initialCaptureGeneration_.has_value(); }

  // The published running flag changed.
  void runningChanged(bool isRunning);
  // The run waits for the user (an answer, a permission): the glow goes and the window returns.
  void runWaitsForUser();
  // The run goes on without any wait: the glow returns.
  void showVignette();
  // The window makes way for a permission prompt: no glow (the window stays in front).
  void yieldWindowToSettings();
  // Installs the work after an accepted answer (the window steps aside, a fresh frame). Whoever
  // owns the presence removes it from the facade before the presence goes.
  void installAnswerCallback();
  // Removes the Stop control if it is shown.
  void removeStopControl();

 private:
  void hideVignette();
  // Brings back a window that was minimised for the run; cancels a pending minimise.
  void restoreChatWindow();
  void presentStopControl(const RunTicket& run);
  void scheduleRunMinimize();
  void minimizeChatWindowDuringRun();
  void startInitialCapture();
  bool cancelPendingMinimize();
  static ScreenshotPermissionCallbacks permissionCallbacksFor(OrchestratorFacade& facade, const RunTicket& run);
  template <typename Fn>
  std::function<void()> guarded(Fn fn) const {
    return lifetime_.guard(std::move(fn));
  }

  EventLoop& loop_;
  OrchestratorFacade& orchestrator_;
  const PublishedRunState& runState_;
  ChatWindowControl& window_;
  VignetteSurface& vignette_;
  StopControlSurface* stop_;
  Sleeper& sleeper_;
  BlockingWork& captureWork_;
  Lifetime lifetime_;

  TimerHandle minimizeTimer_;
  TimerHandle hiddenWaitTimer_;
  bool didMinimizeChatWindow_ = false;
  bool isVignetteShowing_ = false;
  // The generation of the published ticket whose first-screen capture is under way.
  std::optional<std::uint64_t> initialCaptureGeneration_;
};

}  // namespace kestrune
