/*
 * Exercises the screenshot session against scripted captures, a fake sleeper and a scroll-context
 * function that records its targets, with no real display. The fixture numbers each frame by its
 * width, which is its capture index, so a test can tell which capture became current. The tests
 * cover the order of before-frame, step, pause and after-frame, the one-second retry loop with its
 * single missing and restored reports, and the continuations and blocking waits for the first
 * frame. They also check how a stop or a reset at each point keeps stale frames out of the
 * session. A gate and per-call hooks hold a capture mid-flight so that threads can race it in a
 * set order.
 */
#include "observation/screenshot_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/fake/fake_display.h"
#include "platform/fake/fake_screen_capture.h"

namespace kestrune {
namespace {

using Kind = ScreenshotCaptureService::CaptureError::Kind;
using namespace std::chrono_literals;

// Scripted captures: each call takes the next outcome (a failure kind, or a frame when none is
// left) and may run a hook first. Frames are numbered by their width.
class ScriptedCapture {
 public:
  // Takes the call index, hook and next failure under the lock, then runs the hook and throws
  // outside it, so a hook may block without holding this object's lock.
  ScreenshotFrame operator()() {
    std::function<void(int)> hook;
    std::optional<Kind> failure;
    int index = 0;
    {
      std::lock_guard lock(mutex_);
      // Every call takes an index, failed or not, so the first success after three failures has
      // width 3.
      index = calls_++;
      hook = hook_;
      if (!failures_.empty()) {
        failure = failures_.front();
        failures_.pop_front();
      }
    }
    if (hook) hook(index);
    if (failure) throw ScreenshotCaptureService::CaptureError(*failure);
    // The width is the call index and the height is 1; the bytes are fixed.
    return ScreenshotFrame{Uuid::random(), {}, {1, 2, 3}, "image/webp", index, 1, std::nullopt};
  }
  // Queued failures are used up one per call, before any call succeeds.
  void fail(std::initializer_list<Kind> kinds) {
    std::lock_guard lock(mutex_);
    failures_.insert(failures_.end(), kinds);
  }
  void setHook(std::function<void(int)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Kind> failures_;
  std::function<void(int)> hook_;
  int calls_ = 0;
};

// Holds the first capture inside the display grab until opened: a capture in flight.
class CaptureGate {
 public:
  // Replaces the capture's hook, so a gate can't be combined with another hook; only call 0 is
  // held, and later calls pass straight through.
  explicit CaptureGate(ScriptedCapture& capture) {
    capture.setHook([this](int index) {
      if (index != 0) return;
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      // The capturing thread blocks here, inside the session's capture, until open is called.
      changed_.wait(lock, [this] { return open_; });
    });
  }
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

class ScreenshotSessionTest : public ::testing::Test {
 protected:
  // The scroll-context function records each requested target under the shared mutex and returns
  // text naming its bundle ID, or "nobody" when there is none.
  ScreenshotSessionTest()
      : session(ScreenshotSession::Environment{
            [this] { return capture(); },
            [this] { return frontmost; },
            [this](const std::optional<ScrollContextTarget>& target, std::stop_token) {
              std::lock_guard lock(mutex);
              targets.push_back(target);
              return std::string("context for ") + (target ? target->bundleID : "nobody");
            },
            sleeper}) {
    // Both callbacks record under the same mutex as the targets, since captures may report from
    // another thread.
    callbacks.onPermissionMissing = [this](Kind kind) {
      std::lock_guard lock(mutex);
      missing.push_back(kind);
    };
    callbacks.onPermissionRestored = [this] {
      std::lock_guard lock(mutex);
      ++restored;
    };
  }

  Observation stepObservation() { return Observation{"done", std::nullopt, SystemTime{}}; }

  // Fails the test if a before-frame is ever exposed; otherwise returns the current frame's width,
  // which is its capture index, or -1 when there is no current frame.
  int64_t currentWidth() {
    auto context = session.currentScreenshotContext();
    EXPECT_FALSE(context.before);
    return context.current ? context.current->width : -1;
  }

  ScriptedCapture capture;
  FakeSleeper sleeper;
  // The default frontmost application; one test clears it to check a step that has none.
  std::optional<platform::AppRuntimeIdentity> frontmost = platform::AppRuntimeIdentity{"Files", "org.files", 41};
  std::mutex mutex;
  std::vector<std::optional<ScrollContextTarget>> targets;
  std::vector<Kind> missing;
  int restored = 0;
  ScreenshotPermissionCallbacks callbacks;
  // Declared last, so every member its lambdas and callbacks use is constructed before it.
  ScreenshotSession session;
};

TEST_F(ScreenshotSessionTest, ContextFollowsTheStates) {
  EXPECT_EQ(currentWidth(), -1);
  session.captureCurrentFrame(callbacks, {});  // no pair: nothing is captured
  EXPECT_EQ(capture.calls(), 0);

  // The first capture is call 0, so the current frame has width 0.
  session.captureInitialScreen(callbacks, {});
  EXPECT_EQ(currentWidth(), 0);
  session.captureInitialScreen(callbacks, {});  // already there
  EXPECT_EQ(capture.calls(), 1);

  // The step uses calls 1 and 2 as its before- and after-frames.
  auto recording = session.recordStepScreenshots([this] { return stepObservation(); }, callbacks, {});
  ASSERT_TRUE(recording.observation && recording.pair);
  EXPECT_EQ(recording.observation->text, "done");
  EXPECT_EQ(recording.pair->before.width, 1);
  EXPECT_EQ(currentWidth(), 2);  // the after-frame, never the before-frame
  EXPECT_FALSE(session.latestPairHasNoBeforeState());
  EXPECT_EQ(session.latestScrollContext(), "context for org.files");

  // A bare capture, call 3, replaces the current frame with no before state, which sets the flag.
  session.captureCurrentFrame(callbacks, {});
  EXPECT_EQ(currentWidth(), 3);
  EXPECT_TRUE(session.latestPairHasNoBeforeState());
  session.reset();
  EXPECT_EQ(currentWidth(), -1);
  EXPECT_EQ(session.latestScrollContext(), "");
  EXPECT_TRUE(session.latestPairHasNoBeforeState());  // the reset leaves the flag alone

  // A fresh initial capture followed by a step clears the flag again.
  session.captureInitialScreen(callbacks, {});
  session.recordStepScreenshots([this] { return stepObservation(); }, callbacks, {});
  EXPECT_FALSE(session.latestPairHasNoBeforeState());
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(restored, 0);
}

TEST_F(ScreenshotSessionTest, FailuresThenSuccessReportOnceAndPauseOneSecondEach) {
  // Calls 0 to 2 fail and call 3 succeeds: four calls, three one-second pauses and a stored frame
  // of width 3.
  capture.fail({Kind::captureFailed, Kind::noDisplay, Kind::captureFailed});
  callbacks.onPermissionRestored = [this] {
    ++restored;
    EXPECT_EQ(currentWidth(), 3);  // the first frame is stored before the wait is cleared
  };
  session.captureInitialScreen(callbacks, {});
  EXPECT_EQ(capture.calls(), 4);
  EXPECT_EQ(missing, std::vector<Kind>{Kind::captureFailed});  // the first failure's kind
  // Only one missing report is made for the whole run of failures even though their kinds differ,
  // and the success sends one restore.
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(sleeper.pauses(), (std::vector<Duration>{1s, 1s, 1s}));
  EXPECT_EQ(currentWidth(), 3);
}

TEST_F(ScreenshotSessionTest, StepRunsBetweenFramesAndAfterFrameFollowsThePause) {
  std::vector<std::vector<Duration>> pausesAtCapture;
  // The hook copies the sleeper's pauses at each capture, showing which pauses came before each
  // frame.
  capture.setHook([&](int) { pausesAtCapture.push_back(sleeper.pauses()); });
  bool stepRan = false;
  session.recordStepScreenshots(
      [&] {
        EXPECT_EQ(capture.calls(), 1);  // the before-frame exists
        stepRan = true;
        return stepObservation();
      },
      callbacks, {});
  ASSERT_TRUE(stepRan);
  ASSERT_EQ(pausesAtCapture.size(), 2u);
  // No pause comes before the before-frame, and the 2.5 s pause has already happened when the
  // after-frame is taken.
  EXPECT_TRUE(pausesAtCapture[0].empty());
  EXPECT_NE(std::find(pausesAtCapture[1].begin(), pausesAtCapture[1].end(), Duration(2500ms)),
            pausesAtCapture[1].end());
  auto pauses = sleeper.pauses();
  std::sort(pauses.begin(), pauses.end());
  EXPECT_EQ(pauses, (std::vector<Duration>{1s, 2500ms}));  // scroll context 1 s after the step
  // The step asks for exactly one scroll context, with the frontmost application's bundle ID and
  // name.
  ASSERT_EQ(targets.size(), 1u);
  ASSERT_TRUE(targets[0]);
  EXPECT_EQ(targets[0]->bundleID, "org.files");
  EXPECT_EQ(targets[0]->name, "Files");
}

TEST_F(ScreenshotSessionTest, StepWithoutFrontmostApplicationAsksForNoTarget) {
  // With no frontmost application, the scroll context is requested with no target.
  frontmost.reset();
  session.recordStepScreenshots([this] { return stepObservation(); }, callbacks, {});
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_FALSE(targets[0]);
  EXPECT_EQ(session.latestScrollContext(), "context for nobody");
}

TEST_F(ScreenshotSessionTest, ContinuationsResumeInArrivalOrder) {
  std::vector<int> order;
  // Continuations added before any frame wait, and the capture runs them in the order they were
  // added.
  session.whenInitialScreenCaptured([&] { order.push_back(1); });
  session.whenInitialScreenCaptured([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  session.captureInitialScreen(callbacks, {});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  session.whenInitialScreenCaptured([&] { order.push_back(3); });  // a frame exists: at once
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  session.reset();
  // After the reset there is no frame again, so this continuation waits until the next reset
  // releases it.
  session.whenInitialScreenCaptured([&] { order.push_back(4); });
  session.reset();  // releases without a frame
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ScreenshotSessionTest, BlockingWaitEndsOnFrameResetOrStop) {
  // The waiter may start before or after the capture; either way it returns once the frame exists.
  std::jthread byFrame([&] { session.waitForInitialScreenCapture({}); });
  session.captureInitialScreen(callbacks, {});
  byFrame.join();

  session.reset();
  // Reset again until the waiter has returned: a reset before the waiter has begun releases
  // nothing, and a busy machine may start the thread late.
  std::atomic<bool> released = false;
  std::jthread byReset([&] {
    session.waitForInitialScreenCapture({});
    released = true;
  });
  // Each reset wakes a waiter that has begun, and the loop ends once the flag shows the waiter has
  // returned.
  while (!released) {
    session.reset();
    std::this_thread::sleep_for(5ms);
  }
  byReset.join();

  std::stop_source stop;
  std::jthread byStop([&] { session.waitForInitialScreenCapture(stop.get_token()); });
  // A stop request wakes the blocked waiter with no frame and no reset.
  stop.request_stop();
  byStop.join();
}

TEST_F(ScreenshotSessionTest, RetryLoopEndsOnStop) {
  std::stop_source stop;
  // Four failures are queued, but the hook stops the run during call 2, so the retry loop ends
  // after three calls.
  capture.fail({Kind::captureFailed, Kind::captureFailed, Kind::captureFailed, Kind::captureFailed});
  capture.setHook([&](int index) {
    if (index == 2) stop.request_stop();
  });
  session.captureInitialScreen(callbacks, stop.get_token());
  EXPECT_EQ(capture.calls(), 3);
  // A single missing report, no restore and no stored frame.
  EXPECT_EQ(missing.size(), 1u);
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(currentWidth(), -1);

  // A stopped step recording does not run the step.
  bool stepRan = false;
  // The token is already stopped, so the recording returns no observation at all.
  auto recording = session.recordStepScreenshots([&] { stepRan = true; return stepObservation(); }, callbacks,
                                                 stop.get_token());
  EXPECT_FALSE(stepRan);
  EXPECT_FALSE(recording.observation);
}

// Stop while a frame is being made: the finished frame is dropped and nothing is stored; stop
// while the step runs: no pause, no scroll context and no frame after it.
TEST_F(ScreenshotSessionTest, StopDuringCaptureOrStepStoresNothing) {
  std::stop_source stop;
  capture.setHook([&](int index) {
    if (index == 0) stop.request_stop();  // the capture itself succeeds
  });
  session.captureInitialScreen(callbacks, stop.get_token());
  EXPECT_EQ(capture.calls(), 1);
  // The frame finished under a stop is discarded.
  EXPECT_EQ(currentWidth(), -1);

  std::stop_source during;
  capture.setHook({});
  const int before = capture.calls();
  auto recording = session.recordStepScreenshots(
      [&] {
        during.request_stop();
        return stepObservation();
      },
      callbacks, during.get_token());
  // The step's observation is still returned, but no pair is built.
  EXPECT_TRUE(recording.observation);
  EXPECT_FALSE(recording.pair);
  EXPECT_EQ(capture.calls(), before + 1) << "only the frame before the step";
  EXPECT_TRUE(targets.empty()) << "no scroll context for a stopped run";
  EXPECT_EQ(currentWidth(), -1);
}

TEST_F(ScreenshotSessionTest, LateSuccessAfterResetIsDropped) {
  // Call 0 fails, so a retry follows, and the hook resets the session while that retry, call 1, is
  // capturing.
  capture.fail({Kind::captureFailed});
  capture.setHook([&](int index) {
    if (index == 1) session.reset();  // the run ends while the retry is capturing
  });
  session.captureInitialScreen(callbacks, {});
  EXPECT_EQ(missing.size(), 1u);
  EXPECT_EQ(restored, 0);  // an idle orchestrator is not set back to executing
  EXPECT_EQ(currentWidth(), -1);
  // The late success still ends the loop: there is no third call even though its frame is dropped.
  EXPECT_EQ(capture.calls(), 2);
}

TEST_F(ScreenshotSessionTest, ResetDuringStepDropsTheRecording) {
  session.captureInitialScreen(callbacks, {});
  // A first step leaves a current frame and a scroll context, so the reset inside the next step
  // has something to clear.
  session.recordStepScreenshots([this] { return stepObservation(); }, callbacks, {});
  auto recording = session.recordStepScreenshots(
      [&] {
        session.reset();
        return stepObservation();
      },
      callbacks, {});
  EXPECT_TRUE(recording.observation);  // the step ran and its outcome is kept
  EXPECT_EQ(currentWidth(), -1);       // the next run starts from an empty session
  EXPECT_EQ(session.latestScrollContext(), "");
}

TEST_F(ScreenshotSessionTest, EnsureInitialScreenCapturesWhenNobodyDoes) {
  // With no capture running, ensure takes call 0 itself; a second ensure sees the frame and
  // captures nothing.
  session.ensureInitialScreen(callbacks, {});
  EXPECT_EQ(capture.calls(), 1);
  EXPECT_EQ(currentWidth(), 0);
  session.ensureInitialScreen(callbacks, {});
  EXPECT_EQ(capture.calls(), 1);
}

TEST_F(ScreenshotSessionTest, EnsureInitialScreenJoinsACaptureInFlight) {
  // The gate holds call 0 inside the window thread's capture.
  CaptureGate gate(capture);
  std::jthread window([&] { session.captureInitialScreen(callbacks, {}); });
  gate.waitUntilHeld();

  std::atomic<bool> ensured = false;
  std::jthread run([&] {
    session.ensureInitialScreen(callbacks, {});
    ensured = true;
  });
  // The 20 ms gives ensure time to return too early; it must still be waiting on the held capture.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ensured);
  gate.open();
  run.join();
  EXPECT_EQ(capture.calls(), 1);  // joined, not captured twice
  EXPECT_EQ(currentWidth(), 0);
}

TEST_F(ScreenshotSessionTest, CaptureInFlightOfAnEndedRunDoesNotHoldTheNextOne) {
  CaptureGate gate(capture);
  std::jthread window([&] { session.captureInitialScreen(callbacks, {}); });
  gate.waitUntilHeld();
  // The reset ends the held run, so ensure takes call 1 itself instead of waiting for the held
  // capture.
  session.reset();
  session.ensureInitialScreen(callbacks, {});  // captures by itself
  EXPECT_EQ(currentWidth(), 1);
  gate.open();
  window.join();
  EXPECT_EQ(currentWidth(), 1);  // the old run's late frame is not stored
}

}  // namespace
}  // namespace kestrune
