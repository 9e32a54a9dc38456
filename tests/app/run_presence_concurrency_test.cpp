// The run presence across threads: the first-screen capture on a worker of the model's own, the
// run stopped from another thread while it retries, and the after-answer work on the run's
// thread.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/chat_fakes.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// A session whose first-screen capture keeps failing until it is stopped, as with no display.
class FailingScreenshots final : public RunScreenshotSession {
 public:
  // Reports a failed capture once, then retries in 1 ms sleeps, counting each one in attempts,
  // until the loop ends on the stop token. After that it reports a restored permission, which
  // comes late, and counts initialEnded so a test can see that the worker has finished.
  void captureInitialScreen(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) override {
    ++initialCalls;
    callbacks.onPermissionMissing(ScreenshotCaptureService::CaptureError::Kind::captureFailed);
    while (sleepFor(stop, 1ms)) ++attempts;
    callbacks.onPermissionRestored();  // lands after the stop
    ++initialEnded;
  }
  // Only counts calls. The first test uses this count to see that the after-answer work took a
  // fresh frame.
  void captureCurrentFrame(const ScreenshotPermissionCallbacks&, std::stop_token) override { ++currentCalls; }
  // These counters are atomic because the capture worker writes them while the test thread reads
  // them.
  std::atomic<int> initialCalls{0};
  std::atomic<int> initialEnded{0};
  std::atomic<int> currentCalls{0};
  std::atomic<int> attempts{0};
};

// Guards the run state with mutex_ so that start, stop and permission changes may come from any
// thread. The observer is called under its own observerMutex_, never while mutex_ is held.
class ThreadSafeOrchestrator final : public OrchestratorFacade {
 public:
  // A second start fails while a run is active. Each start raises the generation and makes a new
  // stop_source, so a ticket from an earlier run keeps its old generation and token.
  bool startRun(const std::string&) override {
    {
      std::lock_guard lock(mutex_);
      if (running_) return false;
      running_ = true;
      ++generation_;
      stop_ = std::stop_source();
      state_.isRunning = true;
      state_.phase = RunPhase::initialLook;
      state_.run = RunTicket{generation_, stop_.get_token()};
    }
    announce();
    return true;
  }
  // The copied stop_source shares its stop state with the old one. It is asked to stop only after
  // the lock is released, because callbacks registered on the token run inside request_stop.
  void stopRun() override {
    std::stop_source stop;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      stop = stop_;
      // The version is kept across the reset so that announce raises it again instead of starting
      // over.
      const std::uint64_t version = state_.version;
      state_ = PublishedRunState{};
      state_.version = version;
    }
    stop.request_stop();
    announce();
  }
  bool submitUserResponse(const std::string&, std::uint64_t) override { return false; }
  PublishedRunState publishedState() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void setReportObserver(ReportObserver) override {}
  void setStateObserver(StateObserver observer) override {
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
  }
  std::optional<RunTicket> activeRun() const override {
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    return RunTicket{generation_, stop_.get_token()};
  }
  void showScreenRecordingPermissionMissing(const RunTicket& run) override { permissionWait(run, true); }
  void clearScreenRecordingPermissionWait(const RunTicket& run) override { permissionWait(run, false); }
  RunScreenshotSession& screenshotSession() override { return screenshots; }
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) override {
    std::lock_guard lock(mutex_);
    onAnswer_ = std::move(callback);
  }
  void setOnScreenshotPermissionFailure(std::function<void()> callback) override {
    std::lock_guard lock(mutex_);
    onFailure_ = std::move(callback);
  }
  // Returns a copy taken under the lock, so the caller runs the callback without holding mutex_.
  AnswerSubmittedCallback onAnswer() const {
    std::lock_guard lock(mutex_);
    return onAnswer_;
  }

  FailingScreenshots screenshots;
  std::atomic<int> lateChanges{0};

 private:
  // A change from a stopped run or an older generation only counts in lateChanges. For example,
  // the onPermissionRestored that FailingScreenshots sends after stopRun leaves the phase at idle.
  // The failure callback runs after announce, outside the lock.
  void permissionWait(const RunTicket& run, bool missing) {
    std::function<void()> failure;
    {
      std::lock_guard lock(mutex_);
      if (!running_ || run.generation != generation_) {
        ++lateChanges;
        return;
      }
      state_.isWaitingForScreenshotPermission = missing;
      state_.phase = missing ? RunPhase::waitingForPermission : RunPhase::executing;
      if (missing) failure = onFailure_;
    }
    announce();
    if (failure) failure();
  }
  // The observer may call publishedState, which takes mutex_. For that reason the snapshot is
  // taken first and mutex_ is released before the observer runs.
  void announce() {
    PublishedRunState snapshot;
    {
      std::lock_guard lock(mutex_);
      ++state_.version;
      snapshot = state_;
    }
    std::lock_guard lock(observerMutex_);
    if (observer_) observer_(snapshot);
  }

  mutable std::mutex mutex_;
  PublishedRunState state_;
  bool running_ = false;
  std::uint64_t generation_ = 0;
  std::stop_source stop_;
  AnswerSubmittedCallback onAnswer_;
  std::function<void()> onFailure_;
  std::mutex observerMutex_;
  StateObserver observer_;
};

TEST(RunPresenceConcurrency, AFirstScreenCaptureOnAWorkerEndsWithItsRunAndChangesNothingAfter) {
  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  ThreadSafeOrchestrator orchestrator;
  FakeSleeper sleeper;
  auto model = std::make_unique<ChatModel>(ChatModelServices{
      loop, loop.clock(), gate, summarizer, orchestrator, [](LogChannel, std::string) {},
      ChatPresenceServices{.sleeper = &sleeper}});
  model->windowShown();

  // The temporary thread is joined at once, so the start comes from a thread that is not the
  // test's.
  std::jthread([&] { orchestrator.startRun("task"); }).join();
  ASSERT_TRUE(pumpUntil(loop, [&] { return model->runState().isRunning; }));
  loop.advance(runMinimizeDelay);  // no window: the capture starts at once, on a worker
  ASSERT_TRUE(pumpUntil(loop, [&] { return model->runState().isWaitingForScreenshotPermission; }));
  EXPECT_TRUE(model->presence().isInitialCaptureRunning());

  // The run thread awaits the after-answer work while the GUI thread keeps going.
  std::jthread runThread([&] {
    // The token never stops, so the after-answer work runs in full.
    if (auto answer = orchestrator.onAnswer()) answer(std::stop_token{});
  });
  // The run thread is joined only after the GUI loop has been pumped far enough for the frame to
  // be taken.
  ASSERT_TRUE(pumpUntil(loop, [&] { return orchestrator.screenshots.currentCalls.load() == 1; }));
  runThread.join();

  std::jthread([&] { orchestrator.stopRun(); }).join();
  ASSERT_TRUE(pumpUntil(loop, [&] { return !model->presence().isInitialCaptureRunning(); }));
  EXPECT_EQ(orchestrator.screenshots.initialCalls.load(), 1);
  EXPECT_EQ(orchestrator.screenshots.initialEnded.load(), 1);
  // The phase is idle, not executing, because permissionWait drops the late restore.
  EXPECT_EQ(orchestrator.publishedState().phase, RunPhase::idle);
  model.reset();
}

// No window is shown and no sleeper is given. The capture worker is ended by the model's
// destruction, not by a stop.
TEST(RunPresenceConcurrency, DestroyingTheModelEndsACaptureThatStillRetries) {
  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  ThreadSafeOrchestrator orchestrator;
  auto model = std::make_unique<ChatModel>(ChatModelServices{
      loop, loop.clock(), gate, summarizer, orchestrator, [](LogChannel, std::string) {}, ChatPresenceServices{}});
  orchestrator.startRun("task");
  ASSERT_TRUE(pumpUntil(loop, [&] { return model->runState().isRunning; }));
  loop.advance(runMinimizeDelay);
  ASSERT_TRUE(pumpUntil(loop, [&] { return orchestrator.screenshots.initialCalls.load() == 1; }));
  model.reset();  // joins the worker
  // A count of one right after reset shows that the destructor waited for the retry loop to leave.
  EXPECT_EQ(orchestrator.screenshots.initialEnded.load(), 1);
  // Posts queued before the model was gone are run first. Only then is the run stopped, so the
  // orchestrator is left idle.
  loop.runPending();
  orchestrator.stopRun();
}

}  // namespace
}  // namespace kestrune::testing
