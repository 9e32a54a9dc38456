// Work that reaches the chat model from other threads: worker completions and run snapshots.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/chat_fakes.h"
#include "app/model/worker_service.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

TEST(WorkerServiceConcurrency, CompletionsArriveOnTheLoopAndStopWithTheirOwner) {
  VirtualEventLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::vector<int> delivered;
  {
    WorkerService workers(loop);
    for (int i = 0; i < 40; ++i) {
      workers.run(i % 2 == 0 ? WorkLane::requests : WorkLane::readings,
                  [&, i](std::stop_token stop) -> std::function<void()> {
                    sleepFor(stop, std::chrono::milliseconds(i % 7));
                    return [&, i] {
                      EXPECT_EQ(std::this_thread::get_id(), loopThread);
                      delivered.push_back(i);
                    };
                  });
    }
    ASSERT_TRUE(pumpUntil(loop, [&] { return delivered.size() == 40; }));
    // A few long-lived workers did all of it.
    EXPECT_LE(workers.threadsStarted(), 4u);
  }

  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  bool lateDelivery = false;
  const auto start = std::chrono::steady_clock::now();
  {
    WorkerService workers(loop);
    for (int i = 0; i < 8; ++i) {
      workers.run(WorkLane::requests, [&](std::stop_token stop) -> std::function<void()> {
        ++started;
        if (!sleepFor(stop, 60s)) ++stopped;
        return [&] { lateDelivery = true; };
      });
    }
    while (started.load() < 3) sleepFor({}, 1ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Every job that began was stopped; those still queued never began.
  EXPECT_EQ(stopped.load(), started.load());
  loop.runPending();
  EXPECT_FALSE(lateDelivery);
}

// Publishes from its own thread; removing the observer waits for a call in flight.
class ThreadedOrchestrator final : public OrchestratorFacade {
 public:
  bool startRun(const std::string&) override { return false; }
  void stopRun() override {}
  void submitUserResponse(const std::string&, std::uint64_t) override {}
  std::optional<RunTicket> activeRun() const override { return std::nullopt; }
  void showScreenRecordingPermissionMissing(const RunTicket&) override {}
  void clearScreenRecordingPermissionWait(const RunTicket&) override {}
  RunScreenshotSession& screenshotSession() override { return screenshots_; }
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback) override {}
  void setOnScreenshotPermissionFailure(std::function<void()>) override {}
  PublishedRunState publishedState() const override {
    std::lock_guard lock(stateMutex_);
    return state_;
  }
  void setStateObserver(StateObserver observer) override {
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
  }
  void publish(RunPhase phase, bool waiting) {
    PublishedRunState snapshot;
    {
      std::lock_guard lock(stateMutex_);
      ++state_.version;
      state_.isRunning = true;
      state_.isWaitingForUserInput = waiting;
      state_.phase = phase;
      snapshot = state_;
    }
    std::lock_guard lock(observerMutex_);
    if (observer_) observer_(snapshot);
  }

 private:
  mutable std::mutex stateMutex_;
  PublishedRunState state_;
  std::mutex observerMutex_;
  StateObserver observer_;
  NoScreenshots screenshots_;
};

TEST(ChatModelConcurrency, SnapshotsFromTheRunThreadAreTakenInInOrder) {
  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  ThreadedOrchestrator orchestrator;
  auto model = std::make_unique<ChatModel>(
      ChatModelServices{loop, loop.clock(), gate, summarizer, orchestrator, [](LogChannel, std::string) {}});

  struct Versions : ChatModelObserver {
    std::uint64_t last = 0;
    std::size_t seen = 0;
    bool ordered = true;
    void runStateChanged(const PublishedRunState& previous, const PublishedRunState& current) override {
      ordered = ordered && previous.version == last && current.version == last + 1;
      last = current.version;
      ++seen;
    }
  } versions;
  model->addObserver(&versions);

  constexpr int kSnapshots = 500;
  std::jthread publisher([&] {
    for (int i = 0; i < kSnapshots; ++i)
      orchestrator.publish(i % 2 ? RunPhase::planning : RunPhase::executing, i % 3 == 0);
  });
  ASSERT_TRUE(pumpUntil(loop, [&] { return versions.last == kSnapshots; }));
  EXPECT_TRUE(versions.ordered);
  EXPECT_EQ(versions.seen, static_cast<std::size_t>(kSnapshots));
  EXPECT_EQ(model->runState(), orchestrator.publishedState());
  publisher.join();
  model->removeObserver(&versions);

  // The model goes away while the run keeps publishing.
  std::atomic<bool> keepPublishing{true};
  std::jthread busy([&] {
    while (keepPublishing) orchestrator.publish(RunPhase::executing, false);
  });
  loop.runPending();
  model.reset();
  keepPublishing = false;
  busy.join();
  loop.runPending();
}

}  // namespace
}  // namespace kestrune::testing
