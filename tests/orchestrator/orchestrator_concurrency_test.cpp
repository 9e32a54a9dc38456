// Races between the run thread and the callers of start, stop and reply, run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/system_log.h"
#include "orchestrator/orchestrator.h"
#include "support/orchestrator_fakes.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::kHangLimit;
using testing::Latch;
using testing::OrchestratorFixture;

TEST(OrchestratorConcurrencyTest, StopDuringTheReplyWaitEndsItWithAnEmptyReply) {
  OrchestratorFixture f;
  Latch done;
  std::string reply = "unset";
  auto o = f.make([&](RunContext& run) {
    reply = run.awaitUserResponse("Which file?");
    done.open();
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  o->stopRun();
  EXPECT_FALSE(o->state().isWaitingForUserInput);
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(reply, "");
}

TEST(OrchestratorConcurrencyTest, StopDuringTheAccessibilityWaitRunsNoStep) {
  OrchestratorFixture f;
  f.trust.setTrusted(false);
  Latch done;
  bool granted = true;
  std::atomic<int> runs = 0;
  auto o = f.make([&](RunContext& run) {
    if (runs++ > 0) return;
    granted = run.waitForAccessibilityPermission();
    if (granted) f.executor.execute(ActionInstruction{ActionType::Kind::typeText, "step", {}}, run.stopToken());
    done.open();
  });
  ASSERT_TRUE(o->startRun("type"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForAccessibilityPermission; }));
  EXPECT_EQ(o->state().phase, RunPhase::waitingForPermission);
  o->stopRun();
  EXPECT_FALSE(o->state().isWaitingForAccessibilityPermission);
  EXPECT_EQ(o->state().phase, RunPhase::idle);
  // A start right away finds no waiting flag of the stopped wait, whenever its thread wakes.
  ASSERT_TRUE(o->startRun("next"));
  EXPECT_FALSE(o->state().isWaitingForAccessibilityPermission);
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(granted);
  EXPECT_TRUE(f.executor.instructions().empty());
  EXPECT_FALSE(o->state().isWaitingForAccessibilityPermission);
  EXPECT_EQ(f.prompts.forces, std::vector<bool>{false});
}

TEST(OrchestratorConcurrencyTest, AQuickRestartDropsTheStoppedRunsLateWrites) {
  OrchestratorFixture f;
  f.executor.hold();
  Latch secondStarted;
  std::vector<bool> lateWrites;
  std::atomic<int> runs = 0;
  auto o = f.make([&](RunContext& run) {
    if (runs++ == 0) {
      // The first run sits in a slow executor call that ignores Stop, then carries on.
      f.executor.execute(ActionInstruction{ActionType::Kind::mouseLeftClick, "slow", {}}, run.stopToken());
      lateWrites = {
          run.setPhase(RunPhase::done),
          run.setStatusTitle("UI fertig"),
          run.publishObservation(Observation{"late", std::nullopt, f.clock.now()}),
          run.postAssistantReport("late", "late"),
          run.appendMemoryEntry(MemoryEntry{"late", "mouseLeftClick", "slow", true, "ok", ""}),
          run.recordCommandTimingSample(),
          run.endRun(),
          run.awaitUserResponse("late question") != "",
          run.isActive(),
      };
      return;
    }
    secondStarted.open();
    run.setStatusTitle("MODUL 01");
    run.sleep(std::chrono::hours(1));
  });
  ASSERT_TRUE(o->startRun("first"));
  ASSERT_TRUE(f.executor.waitUntilInCall());
  o->stopRun();
  ASSERT_TRUE(o->startRun("second"));
  // The second run's thread waits for the first one: nothing of it runs yet.
  EXPECT_FALSE(secondStarted.isOpen());
  f.executor.release();
  ASSERT_TRUE(secondStarted.wait());

  EXPECT_EQ(lateWrites, std::vector<bool>(9, false));
  const OrchestratorState s = o->state();
  EXPECT_TRUE(o->isRunning());
  EXPECT_TRUE(s.isRunningPublished);
  EXPECT_NE(s.phase, RunPhase::done);
  EXPECT_FALSE(s.isWaitingForUserInput);
  EXPECT_EQ(s.lastObservation, std::nullopt);
  EXPECT_TRUE(f.observer.reports().empty());
  EXPECT_TRUE(f.observer.publishedRunning());
  ASSERT_FALSE(f.memoryLog.entries().empty());
  EXPECT_EQ(f.memoryLog.entries().back().memory, "--- Command 2 starts now - see user_goal ---");
  EXPECT_EQ(f.executor.targets(), std::vector<std::string>{"slow"});
  o->stopRun();
}

// The first run sits in an executor call that ignores its Stop and does not come back.
TEST(OrchestratorConcurrencyTest, ARunThatIgnoresStopHoldsTheNextOnlyWithinTheLimit) {
  OrchestratorFixture f;
  f.executor.hold();
  std::vector<std::string> bodies;  // the run thread's only
  std::mutex bodiesMutex;
  Latch laterRunStarted;
  auto o = f.make([&](RunContext& run) {
    {
      std::lock_guard lock(bodiesMutex);
      bodies.push_back(run.command());
    }
    if (run.command() == "held") {
      f.executor.execute(ActionInstruction{ActionType::Kind::mouseLeftClick, "slow", {}}, run.stopToken());
      return;
    }
    laterRunStarted.open();
    run.sleep(std::chrono::hours(1));
  });
  // Whatever fails below, the held call comes back before the orchestrator goes.
  struct ReleaseOnExit {
    testing::HoldingExecutor& executor;
    ~ReleaseOnExit() { executor.release(); }
  } releaseOnExit{f.executor};

  ASSERT_TRUE(o->startRun("held"));
  ASSERT_TRUE(f.executor.waitUntilInCall());
  o->stopRun();

  // The next run waits for the held one within its limit, then ends as failed, untouched.
  ASSERT_TRUE(o->startRun("next"));
  ASSERT_TRUE(f.observer.waitForState(
      [](const OrchestratorState& s) { return !s.isRunningPublished && s.phase == RunPhase::error; }))
      << "the next run is still waiting for the held one";
  EXPECT_FALSE(o->isRunning());
  const OrchestratorState failed = o->state();
  EXPECT_EQ(failed.lastErrorMessage, "The run failed to start: the previous run has not ended yet.");
  ASSERT_TRUE(failed.lastObservation);
  EXPECT_EQ(failed.lastObservation->text, *failed.lastErrorMessage);
  EXPECT_TRUE(failed.run.stop.stop_requested());

  // A run that is stopped while it waits ends without ever running, and without a failure of
  // its own: the wait's end on its stop is no "previous run has not ended" (its body stays out
  // of `bodies`, checked at the end).
  RecordingLogSink log;
  Logger::setSink(&log);
  struct UnsetSinkOnExit {
    ~UnsetSinkOnExit() { Logger::setSink(nullptr); }
  } unsetSinkOnExit;
  ASSERT_TRUE(o->startRun("stopped while waiting"));
  o->stopRun();

  // Once the held call comes back, the next run runs.
  f.executor.release();
  ASSERT_TRUE(o->startRun("after"));
  ASSERT_TRUE(laterRunStarted.wait());
  EXPECT_TRUE(o->state().isRunningPublished);
  // Its thread waited for every earlier one: the stopped run has written all it ever will.
  EXPECT_TRUE(log.entries().empty()) << log.entries().front().message;
  o->stopRun();
  o.reset();
  EXPECT_EQ(bodies, (std::vector<std::string>{"held", "after"}));
  EXPECT_EQ(f.executor.targets(), std::vector<std::string>{"slow"});
}

TEST(OrchestratorConcurrencyTest, StopAndJoinForIsBoundedByARunThatIgnoresStop) {
  OrchestratorFixture f;
  f.executor.hold();
  auto o = f.make([&](RunContext& run) {
    f.executor.execute(ActionInstruction{ActionType::Kind::mouseLeftClick, "slow", {}}, run.stopToken());
  });
  ASSERT_TRUE(o->startRun("held"));
  ASSERT_TRUE(f.executor.waitUntilInCall());

  EXPECT_FALSE(o->stopAndJoinFor(50ms));
  // Stopped for everyone, although its thread is still held; no run starts any more.
  EXPECT_FALSE(o->isRunning());
  EXPECT_FALSE(o->state().isRunningPublished);
  EXPECT_FALSE(o->startRun("again"));
  f.executor.release();
  EXPECT_TRUE(o->stopAndJoinFor(kHangLimit));
  EXPECT_EQ(f.observer.runningChanges(), (std::vector<bool>{true, false}));
}

TEST(OrchestratorConcurrencyTest, AReplyDuringTheAfterAnswerPauseThenStopGivesAnEmptyReply) {
  OrchestratorFixture f;
  Latch inPause;
  Latch done;
  std::string reply = "unset";
  auto o = f.make([&](RunContext& run) {
    reply = run.awaitUserResponse("Continue?");
    done.open();
  });
  o->setOnUserAnswerSubmitted([&](std::stop_token stop) {
    inPause.open();
    Sleeper::real().sleep(60s, stop);  // a pause that only the stop below ends
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  ASSERT_TRUE(o->submitUserResponse("yes", o->state().pendingReplyId));
  ASSERT_TRUE(inPause.wait());
  o->stopRun();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(reply, "");
  EXPECT_EQ(o->state().phase, RunPhase::idle);
}

// Starts, replies and stops race for 1,000 rounds. Every wait that began must have returned
// (a second resumption of a wait would abort the process), and nothing hangs.
TEST(OrchestratorConcurrencyTest, StartReplyStopRacesResumeEveryWaitExactlyOnce) {
  OrchestratorFixture f;
  std::atomic<long> waitsBegun = 0;
  std::atomic<long> waitsReturned = 0;
  std::atomic<long> repliesDelivered = 0;
  auto o = f.make([&](RunContext& run) {
    while (run.isActive()) {
      ++waitsBegun;
      const std::string reply = run.awaitUserResponse("Next?");
      ++waitsReturned;
      if (!reply.empty()) ++repliesDelivered;
    }
    run.endRun();
  });
  o->setOnUserAnswerSubmitted([](std::stop_token stop) { Sleeper::real().sleep(20us, stop); });

  std::atomic<bool> finished = false;
  std::atomic<long> accepted = 0;
  std::jthread replier([&] {
    while (!finished) {
      const OrchestratorState s = o->state();
      if (s.pendingReplyId != 0 && o->submitUserResponse("go", s.pendingReplyId)) ++accepted;
      std::this_thread::yield();
    }
  });
  std::mt19937 random(20);
  for (int round = 0; round < 1000; ++round) {
    ASSERT_TRUE(o->startRun("round"));
    for (unsigned spins = random() % 200; spins > 0; --spins) std::this_thread::yield();
    o->stopRun();
  }
  finished = true;
  replier.join();
  o.reset();

  EXPECT_EQ(waitsBegun.load(), waitsReturned.load());
  EXPECT_LE(repliesDelivered.load(), accepted.load());
  EXPECT_FALSE(f.observer.overlapping());
  const std::vector<OrchestratorState> states = f.observer.states();
  for (std::size_t i = 1; i < states.size(); ++i) ASSERT_LT(states[i - 1].version, states[i].version);
  EXPECT_FALSE(states.back().isWaitingForUserInput);
}

}  // namespace
}  // namespace kestrune
