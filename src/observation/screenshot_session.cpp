/*
 * Keeps a run's screenshots under one mutex: the first screen, the latest before/after pair around
 * a step, and the scroll context read after it. An epoch counter ties each capture to the run that
 * started it; reset bumps it, clears what was stored and releases queued waiters, and a capture
 * finishing under an older epoch stores nothing. Captures retry after a pause until they succeed,
 * stop is requested or the epoch changes, reporting a missing permission once and its return
 * after.
 */
#include "observation/screenshot_session.h"

#include <thread>
#include <utility>

namespace kestrune {

using CaptureErrorKind = ScreenshotCaptureService::CaptureError::Kind;

ScreenshotSession::ScreenshotSession(Environment environment)
    : environment_(std::move(environment)) {}

bool ScreenshotSession::isCurrent(uint64_t epoch) const {
  std::lock_guard lock(mutex_);
  return epoch_ == epoch;
}

void ScreenshotSession::reset() {
  std::list<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    // Waiters are run after the mutex is released, so a continuation may lock it again.
    waiters.swap(initialScreenWaiters_);
    initialScreen_.reset();
    latestStepPair_.reset();
    latestScrollContext_.clear();
    initialCaptureInFlight_.reset();
    ++epoch_;
  }
  changed_.notify_all();
  for (auto& waiter : waiters) waiter();
}

void ScreenshotSession::whenInitialScreenCaptured(std::function<void()> continuation) {
  {
    std::lock_guard lock(mutex_);
    // With the frame already stored, the continuation runs at once on the caller's thread, outside
    // the lock.
    if (!initialScreen_) {
      initialScreenWaiters_.push_back(std::move(continuation));
      return;
    }
  }
  continuation();
}

void ScreenshotSession::waitForInitialScreenCapture(std::stop_token stop) {
  auto released = std::make_shared<bool>(false);
  whenInitialScreenCaptured([this, released] {
    {
      std::lock_guard lock(mutex_);
      *released = true;
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return *released; });
}

bool ScreenshotSession::waitForInitialScreenCapture(std::stop_token stop, Duration limit) {
  // The continuation may outlive this wait (it stays queued until the next release or reset);
  // it only touches the shared flag and the session.
  auto released = std::make_shared<bool>(false);
  whenInitialScreenCaptured([this, released] {
    {
      std::lock_guard lock(mutex_);
      *released = true;
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, stop, limit, [&] { return *released; });
}

void ScreenshotSession::resumeInitialCaptureWaiters() {
  std::list<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(initialScreenWaiters_);
  }
  // Runs the queued waiters without any frame being stored, so the waits above return with nothing
  // to show.
  for (auto& waiter : waiters) waiter();
}

std::optional<ScreenshotFrame> ScreenshotSession::captureFrameRetrying(
    uint64_t epoch, const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop,
    const std::function<void(const ScreenshotFrame&)>& storeLocked) {
  bool attempted = false;
  bool reported = false;
  for (;;) {
    // Checked before each attempt, so a reset between retries ends the loop without another grab.
    if (stop.stop_requested() || !isCurrent(epoch)) return std::nullopt;
    std::optional<ScreenshotFrame> frame;
    CaptureErrorKind failure = CaptureErrorKind::imageProcessingFailed;
    try {
      frame = environment_.capture();
    } catch (const ScreenshotCaptureService::CaptureError& error) {
      failure = error.kind();
    } catch (...) {
      // Encoder errors and anything else the capture throws: the picture could not be made.
    }

    if (frame) {
      {
        std::lock_guard lock(mutex_);
        // Storing under the same lock as the epoch check means a reset cannot slip between them
        // and leave an old run's frame in place.
        if (epoch_ != epoch) return std::nullopt;
        if (storeLocked) storeLocked(*frame);
      }
      if (reported && callbacks.onPermissionRestored && !stop.stop_requested() && isCurrent(epoch)) {
        callbacks.onPermissionRestored();
      }
      return frame;
    }

    // Only the first failed attempt reports a missing permission; onPermissionRestored later fires
    // only if that first failure happened, whether or not a missing-permission callback was set.
    if (!attempted) {
      if (callbacks.onPermissionMissing && !stop.stop_requested() && isCurrent(epoch)) {
        callbacks.onPermissionMissing(failure);
      }
      reported = true;
    }
    attempted = true;
    // A false from the sleeper ends the retries with no frame.
    if (!environment_.sleeper.sleep(kRetryPause, stop)) return std::nullopt;
  }
}

void ScreenshotSession::captureInitialScreenOwned(uint64_t epoch,
                                                          const ScreenshotPermissionCallbacks& callbacks,
                                                          std::stop_token stop) {
  auto frame = captureFrameRetrying(epoch, callbacks, stop,
                                    [this](const ScreenshotFrame& f) { initialScreen_ = f; });
  std::list<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    // Clears the marker only if it is still this run's, so a capture claimed after a reset is left
    // alone.
    if (initialCaptureInFlight_ == epoch) initialCaptureInFlight_.reset();
    // Waiters queued after a reset belong to the next run and wait for its own frame.
    if (frame && epoch_ == epoch) waiters.swap(initialScreenWaiters_);
  }
  changed_.notify_all();
  for (auto& waiter : waiters) waiter();
}

void ScreenshotSession::captureInitialScreen(const ScreenshotPermissionCallbacks& callbacks,
                                                     std::stop_token stop) {
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    // Does not wait: a stored frame, or a capture already in flight for this epoch, makes this a
    // no-op.
    if (initialScreen_ || initialCaptureInFlight_ == epoch_) return;
    epoch = epoch_;
    initialCaptureInFlight_ = epoch;
  }
  captureInitialScreenOwned(epoch, callbacks, stop);
}

void ScreenshotSession::ensureInitialScreen(const ScreenshotPermissionCallbacks& callbacks,
                                                    std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const uint64_t epoch = epoch_;
  for (;;) {
    if (stop.stop_requested() || epoch_ != epoch || initialScreen_) return;
    // Example: a first caller claims epoch 3 and captures; a second waits here, and if the first
    // gives up on stop without a frame it clears the marker, so the second claims epoch 3 itself.
    if (initialCaptureInFlight_ != epoch) {
      initialCaptureInFlight_ = epoch;
      lock.unlock();
      captureInitialScreenOwned(epoch, callbacks, stop);
      return;
    }
    // Another caller is capturing: wait for its frame, or take over when it gives up.
    changed_.wait(lock, stop,
                  [&] { return initialScreen_ || epoch_ != epoch || initialCaptureInFlight_ != epoch; });
  }
}

void ScreenshotSession::captureCurrentFrame(const ScreenshotPermissionCallbacks& callbacks,
                                                    std::stop_token stop) {
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    // Only refreshes an existing pair; before any step the initial screen serves as the current
    // frame.
    if (!latestStepPair_) return;
    epoch = epoch_;
  }
  auto frame = captureFrameRetrying(epoch, callbacks, stop);
  if (!frame) return;
  std::lock_guard lock(mutex_);
  if (epoch_ != epoch) return;
  latestStepPair_ = StepScreenshotPair{*frame, *frame};
  latestPairHasNoBeforeState_ = true;
}

std::string ScreenshotSession::scrollContextAfterStep(std::stop_token stop) {
  if (!environment_.sleeper.sleep(kScrollContextDelay, stop)) return {};
  try {
    std::optional<ScrollContextTarget> target;
    if (environment_.frontmost) {
      if (auto identity = environment_.frontmost()) {
        target = ScrollContextTarget{identity->bundleID.value_or(""), identity->name};
      }
    }
    return environment_.scrollContext ? environment_.scrollContext(target) : std::string();
  } catch (...) {
    // Runs on its own thread: nothing may escape it. No text means no scroll context.
    return {};
  }
}

ScreenshotSession::StepRecording ScreenshotSession::recordStepScreenshots(
    const StepFunction& step, const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) {
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    epoch = epoch_;
  }
  StepRecording recording;
  auto before = captureFrameRetrying(epoch, callbacks, stop);
  // Without a before frame the step is never run and the recording comes back empty.
  if (!before) return recording;
  recording.observation = step();

  std::string scrollContext;
  {
    // The scroll context is read on its own thread while the pause and the after-capture run; the
    // jthread joins at the end of this block, so scrollContext is written before it is read below.
    std::jthread scrollContextWorker([this, stop, &scrollContext] { scrollContext = scrollContextAfterStep(stop); });
    environment_.sleeper.sleep(kAfterStepPause, stop);
    if (auto after = captureFrameRetrying(epoch, callbacks, stop)) {
      recording.pair = StepScreenshotPair{std::move(*before), std::move(*after)};
    }
  }  // the scroll context is always awaited before the store

  if (recording.pair) {
    std::lock_guard lock(mutex_);
    // A pair from an older epoch is still returned to the caller but not stored.
    if (epoch_ == epoch) {
      latestScrollContext_ = std::move(scrollContext);
      latestStepPair_ = recording.pair;
      latestPairHasNoBeforeState_ = false;
    }
  }
  return recording;
}

ScreenshotContext ScreenshotSession::currentScreenshotContext() const {
  std::lock_guard lock(mutex_);
  // Example: after a step the current frame is that step's after frame; before any step it is the
  // initial screen, or absent if none was captured.
  return ScreenshotContext{std::nullopt, latestStepPair_ ? std::optional(latestStepPair_->after) : initialScreen_};
}

std::string ScreenshotSession::latestScrollContext() const {
  std::lock_guard lock(mutex_);
  return latestScrollContext_;
}

bool ScreenshotSession::latestPairHasNoBeforeState() const {
  std::lock_guard lock(mutex_);
  return latestPairHasNoBeforeState_;
}

}  // namespace kestrune
