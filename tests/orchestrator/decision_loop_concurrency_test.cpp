// The real decision loop raced by Stop and quick restarts, run under ThreadSanitizer: runs stopped
// at any point of their turns end, and the run started right after each stop is not disturbed by
// the one that ended late.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support/decision_loop_fakes.h"

namespace kestrune {
namespace {

using testing::DecisionLoopFixture;
using testing::Latch;
using testing::ScriptedDecision;

TEST(DecisionLoopConcurrencyTest, StopAndRestartAtAnyPointOfATurn) {
  DecisionLoopFixture f;
  f.decisions.setFallback([](const DecisionRequest&) { return testing::decisionOf("typeText", {{"text", "x"}}); });
  std::mt19937 random(7);
  for (int i = 0; i < 100; ++i) {
    const std::string command = "run " + numbers::integerText(static_cast<long long>(i));
    ASSERT_TRUE(f.orchestrator->startRun(command));
    const int spins = static_cast<int>(random() % 2000);
    for (int s = 0; s < spins; ++s) std::this_thread::yield();
    f.orchestrator->stopRun();
  }
  ASSERT_TRUE(f.waitUntil([&] { return !f.orchestrator->isRunning(); }));
  // Destruction joins the last run thread; every request named the run it was made for.
  f.orchestrator.reset();
  for (const auto& r : f.decisions.requests()) EXPECT_TRUE(r.command.starts_with("run "));
  EXPECT_FALSE(f.observer.publishedRunning());
}

TEST(DecisionLoopConcurrencyTest, AStoppedRunHeldInItsEarlyStepChangesNothingOfTheNextRun) {
  DecisionLoopFixture f;
  Latch inStep;
  Latch release;
  std::atomic<int> batches{0};
  f.batches.setAnswer([&](RunContext&, const ActionStep& step, const ObservationCapture& c,
                          const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    if (batches++ == 0) {
      inStep.open();
      release.wait();
    }
    return testing::defaultBatchResult(step, c, l, t, i);
  });
  f.decisions.push(ScriptedDecision::streamed(testing::decisionOf("inputNeeded", {{"question", "Old?"}})));
  f.decisions.push(ScriptedDecision::answer(testing::decisionOf("inputNeeded", {{"question", "New?"}})));
  ASSERT_TRUE(f.orchestrator->startRun("old"));
  ASSERT_TRUE(inStep.wait());
  f.orchestrator->stopRun();
  ASSERT_TRUE(f.orchestrator->startRun("new"));
  std::thread releaser([&] { release.open(); });
  // The new run asks its own question; the old one never asks.
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  EXPECT_EQ(f.orchestrator->state().pendingUserPromptText, "New?");
  EXPECT_TRUE(f.orchestrator->state().isRunningPublished);
  EXPECT_TRUE(f.observer.publishedRunning());
  releaser.join();
  f.orchestrator->stopRun();
  ASSERT_TRUE(f.waitForEnd());
  for (const auto& e : f.memoryLog.entries()) EXPECT_NE(e.actionType, "inputNeeded");  // neither was answered
}

}  // namespace
}  // namespace kestrune
