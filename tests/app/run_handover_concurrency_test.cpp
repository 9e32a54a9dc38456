// A new run started at once after Stop, while the previous run still ignores its Stop: the window
// takes the new run's first screen once it has stepped aside, the previous run ends later, and
// the new run decides on the window's screen. The chat model, the bridge, the orchestrator, the
// screenshot session and the decision loop are the real ones; only the capture, the decisions
// and the steps are fakes.

#include <gtest/gtest.h>

#include <atomic>

#include "app/chat_fakes.h"
#include "app/model/orchestrator_bridge.h"
#include "orchestrator/first_screen_wait.h"
#include "support/decision_loop_fakes.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

TEST(RunHandover, ANewRunStartedWhileThePreviousIgnoresStopDecidesOnTheWindowsFirstScreen) {
  // Frame n carries n, so the request shows whose capture it holds.
  std::atomic<int> captures{0};
  ScreenshotSession session(ScreenshotSession::Environment{
      .capture =
          [&] {
            const auto n = static_cast<std::uint8_t>(captures.fetch_add(1) + 1);
            return ScreenshotFrame{Uuid::random(), {}, {n}, "image/webp", 2, 1, std::nullopt};
          },
      .frontmost = [] { return std::optional<platform::AppRuntimeIdentity>(); },
      .scrollContext = [](const std::optional<ScrollContextTarget>&, std::stop_token) { return std::string(); },
  });
  HoldingExecutor executor;
  platform::FakeAccessibilityTrust trust{true};
  ScriptedDecisions decisions;
  FakeBatches batches;
  FakeMemoryRoute memory;
  DecisionLoopServices services{
      .decide = [&](const DecisionRequest& r, const EarlyDecisionCallback& e,
                    std::stop_token s) { return decisions(r, e, std::move(s)); },
      .runBatch = [&](RunContext& run, const ActionStep& step, const ObservationCapture& c,
                      const AppExecutionLockState& l, const ActiveTargetState& t,
                      int64_t i) { return batches(run, step, c, l, t, i); },
      .memoryRoute = [&](const std::vector<std::string>& lines, const std::vector<std::string>& previous,
                         const std::string& text, std::stop_token stop) { return memory(lines, previous, text, stop); },
      .pointerLocation = {},
  };

  // The previous run ignores its Stop until the test lets it end.
  Latch previousStarted;
  Latch previousMayEnd;
  std::atomic<bool> previousEnded{false};
  // The new run waits for the window's first screen as the application's run does.
  const Orchestrator::RunBody next = afterFirstScreen(session, kHangLimit, decisionLoopBody(services));
  Orchestrator::RunBody body = [&](RunContext& run) {
    if (run.command() == "previous") {
      previousStarted.open();
      previousMayEnd.wait();
      previousEnded = true;
      return;
    }
    next(run);
  };
  OrchestratorBridge bridge(
      Orchestrator::Dependencies{
          .executor = executor,
          .screenshotSession = session,
          .accessibilityTrust = trust,
          .runBody = std::move(body),
          // The previous run ends when the test says so, however long a busy machine takes.
          .earlierRunEndLimit = kHangLimit,
      });

  VirtualEventLoop events;
  FakeGateService gate{events};
  FakeSummaryService summarizer{events};
  auto model = std::make_unique<ChatModel>(ChatModelServices{
      events, events.clock(), gate, summarizer, bridge, [](LogChannel, std::string) {}, ChatPresenceServices{}});

  ASSERT_TRUE(bridge.startRun("previous"));
  ASSERT_TRUE(pumpUntil(events, [&] { return model->runState().isRunning; }));
  ASSERT_TRUE(previousStarted.wait());
  bridge.stopRun();
  ASSERT_TRUE(bridge.startRun("next"));
  ASSERT_TRUE(pumpUntil(events, [&] { return model->runState().isRunning; }));
  ASSERT_GT(model->runState().run.generation, 1u);

  // Four seconds in, the window (none here: at once) takes the new run's first screen.
  events.advance(runMinimizeDelay);
  ASSERT_TRUE(pumpUntil(events, [&] { return captures.load() == 1 && !model->presence().isInitialCaptureRunning(); }));
  EXPECT_TRUE(decisions.requests().empty()) << "the new run waits for the previous one";

  previousMayEnd.open();
  ASSERT_TRUE(pumpUntil(events, [&] { return !decisions.requests().empty(); }));
  EXPECT_TRUE(previousEnded.load());
  const DecisionRequest first = decisions.requests().front();
  EXPECT_EQ(first.command, "next");
  ASSERT_TRUE(first.screenshots.current);
  EXPECT_EQ(first.screenshots.current->imageData, std::vector<std::uint8_t>{1});
  EXPECT_EQ(captures.load(), 1) << "the run took the window's first screen, not one of its own";

  ASSERT_TRUE(pumpUntil(events, [&] { return !model->runState().isRunning; }));
  model.reset();
  bridge.shutdown();
}

}  // namespace
}  // namespace kestrune::testing
