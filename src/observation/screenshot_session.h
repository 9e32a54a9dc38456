#pragma once

// The screenshots of the current run: its first frame, the frames before and after the latest
// step (or one refreshed frame twice), the callers waiting for the first frame, and the scroll
// context taken after the latest step. One session lives as long as the orchestrator.
//
// Threads: every operation may be called from any thread. State changes happen under the
// session's mutex; captures, pauses, the step and the callbacks run outside it. Every wait ends
// early when its stop token is triggered. A reset starts a new epoch: a capture, a callback or a
// store that belongs to an operation started before the reset is dropped, so nothing of a
// stopped run reaches the next one.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/clock.h"
#include "observation/ax_scroll_context_builder.h"
#include "observation/observation.h"
#include "observation/screenshot_capture_service.h"
#include "observation/screenshot_frame.h"
#include "platform/app_runtime_identity.h"

namespace kestrune {

// Tell the orchestrator that capturing fails (with the kind of the first failure, so the window
// can say whether capture is unavailable or failing) and, later, that it works again.
struct ScreenshotPermissionCallbacks {
  std::function<void(ScreenshotCaptureService::CaptureError::Kind kind)> onPermissionMissing;
  std::function<void()> onPermissionRestored;
};

class ScreenshotSession {
 public:
  struct Environment {
    // One frame of the main display; throws CaptureError (any other exception counts as a
    // failed image processing).
    std::function<ScreenshotFrame()> capture;
    // The frontmost application, read afresh; absent when there is none.
    std::function<std::optional<platform::AppRuntimeIdentity>()> frontmost;
    // The scroll-context text for a target (AXScrollContextBuilder::computeScrollContext).
    std::function<std::string(const std::optional<ScrollContextTarget>& target)> scrollContext;
    Sleeper& sleeper = Sleeper::real();
  };

  // What a step recording gives back. The observation is absent only when the step never ran
  // (stopped or reset before its before-frame existed); the pair is absent when the after-frame
  // was not taken for the same reasons.
  struct StepRecording {
    std::optional<Observation> observation;
    std::optional<StepScreenshotPair> pair;
  };

  static constexpr Duration kRetryPause = std::chrono::seconds(1);
  static constexpr Duration kScrollContextDelay = std::chrono::seconds(1);
  static constexpr Duration kAfterStepPause = std::chrono::milliseconds(2500);

  explicit ScreenshotSession(Environment environment);
  ScreenshotSession(const ScreenshotSession&) = delete;
  ScreenshotSession& operator=(const ScreenshotSession&) = delete;

  // Releases the waiters, clears the initial screen, the pair and the scroll context, and starts
  // a new epoch. Leaves the no-before-state flag as it is.
  void reset();

  // Returns once a first frame exists, the waiters are released or stop is requested.
  void waitForInitialScreenCapture(std::stop_token stop);
  // The same, but returns after `limit` at the latest; true when it was released in time.
  bool waitForInitialScreenCapture(std::stop_token stop, Duration limit);
  // The same as a continuation: run at once (on this thread) when a first frame exists, else
  // queued and run by the next release, first queued first.
  void whenInitialScreenCaptured(std::function<void()> continuation);
  // Runs every queued continuation, first to last, and empties the queue.
  void resumeInitialCaptureWaiters();

  // Captures the first frame unless one exists or a capture of it is in flight.
  void captureInitialScreen(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop);
  // Returns once a first frame exists: joins a capture in flight, captures when there is none.
  // Ends early on stop or on a reset.
  void ensureInitialScreen(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop);

  // Replaces the pair by one fresh frame twice; does nothing while no pair exists.
  void captureCurrentFrame(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop);

  // Frame before, the step, then concurrently: the scroll context about 1 s after the step, and
  // a 2.5 s pause followed by the frame after. Stores the pair and the scroll context.
  StepRecording recordStepScreenshots(const StepFunction& step, const ScreenshotPermissionCallbacks& callbacks,
                                      std::stop_token stop);

  // "before" is always absent; "current" is the latest pair's after-frame, else the initial
  // screen.
  ScreenshotContext currentScreenshotContext() const;
  std::string latestScrollContext() const;
  bool latestPairHasNoBeforeState() const;

 private:
  bool isCurrent(uint64_t epoch) const;
  // Retries once a second until a capture succeeds; nothing when stopped or when a reset ended
  // the epoch. `store` runs under the lock right after a success of a current epoch, before the
  // restored callback.
  std::optional<ScreenshotFrame> captureFrameRetrying(
      uint64_t epoch, const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop,
      const std::function<void(const ScreenshotFrame&)>& storeLocked = {});
  // Captures and stores the first frame for this epoch, then releases the waiters.
  void captureInitialScreenOwned(uint64_t epoch, const ScreenshotPermissionCallbacks& callbacks,
                                 std::stop_token stop);
  std::string scrollContextAfterStep(std::stop_token stop);

  Environment environment_;

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<ScreenshotFrame> initialScreen_;
  std::optional<StepScreenshotPair> latestStepPair_;
  std::list<std::function<void()>> initialScreenWaiters_;
  bool latestPairHasNoBeforeState_ = false;
  std::string latestScrollContext_;
  uint64_t epoch_ = 0;
  // The epoch whose initial capture is in flight.
  std::optional<uint64_t> initialCaptureInFlight_;
};

}  // namespace kestrune
