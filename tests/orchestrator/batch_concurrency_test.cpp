// A Stop from another thread while batches run one after the other: after the stop returns, at
// most the executor call already under way finishes, every later batch ends blocked by the
// stop, and nothing the batches do afterwards reaches the published state.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orchestrator/batch_executor.h"
#include "support/step_run_fixture.h"

namespace kestrune {
namespace {

ActionStep plannedClick() {
  ActionStep s;
  s.actionType = "mouseLeftClick";
  s.text = "Text Editor";
  s.parameters = {{"normalizedCoordinates", "true"}, {"coordinateSpace", "normalized"}, {"x", "500"}, {"y", "500"},
                  {"intent", "Save"}, {"confidence", "0.5"}, {"app", "Text Editor"}};
  return s;
}

TEST(BatchConcurrencyTest, AStopAtAnyMomentLeavesNoLaterDesktopEffectOrPublication) {
  for (int round = 0; round < 12; ++round) {
    testing::StepRunFixture f;
    std::atomic<std::size_t> callsAtStop{0};
    std::vector<BatchExecutionResult> afterStop;
    f.inRun([&](RunContext& run, StepServices& services) {
      services.routes.clickPoint = [](const ActionInstruction&, const ScreenshotFrame&, std::stop_token) {
        return BackendGateway::MouseClickResponse{0.25, 0.75, std::nullopt};
      };
      std::thread stopper([&] {
        while (f.executor.calls() < static_cast<std::size_t>(1 + round % 4)) std::this_thread::yield();
        for (int i = 0; i < round * 50; ++i) std::this_thread::yield();  // land somewhere inside a step
        f.orchestrator->stopRun();
        callsAtStop = f.executor.calls();
      });
      while (!run.stopRequested()) {
        (void)executeBatch(run, services, plannedClick(), {}, {}, {}, 0);
      }
      stopper.join();
      for (int i = 0; i < 3; ++i) afterStop.push_back(executeBatch(run, services, plannedClick(), {}, {}, {}, 0));
    });
    EXPECT_LE(f.executor.calls(), callsAtStop + 1) << "round " << round;
    for (const BatchExecutionResult& r : afterStop) {
      ASSERT_EQ(r.executedSteps.size(), 1u);
      EXPECT_EQ(r.executedSteps[0].observation.receipt->detail, "Stopped before the step acted on the desktop");
    }
    const auto states = f.observer.states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().phase, RunPhase::idle) << "round " << round;
    EXPECT_EQ(states.back().statusTitle, "Stopp.");
  }
}

}  // namespace
}  // namespace kestrune
