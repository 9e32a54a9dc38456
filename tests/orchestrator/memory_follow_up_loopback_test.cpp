// The memory follow-up over real libcurl against the fake backend: an answer, an HTTP failure
// that takes the fallback, and a stop during the request.

#include "orchestrator/memory_follow_up_step.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/loopback_gateway.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackGateway;
using testing::ScriptedAnswer;

BatchExecutionResult clickBatch() {
  ExecutedBatchStep step;
  step.index = 3;
  step.step.actionType = "mouseLeftClick";
  step.step.text = "Files";
  step.outcome = {true, "Performed"};
  BatchExecutionResult result;
  result.stopReason = BatchStopReason::batchCompleted;
  result.executedSteps = {step};
  return result;
}

TEST(MemoryFollowUpLoopback, AnswerFailureAndStop) {
  LoopbackGateway loop;
  const MemoryRouteCall route = memoryRouteOf(*loop.gateway);
  const BatchExecutionResult batch = clickBatch();
  const std::string fallback = "Performed mouseLeftClick for Files.";

  // An answer: its memory text, and the request carries the history lines, memories and text.
  loop.backend->enqueueRoute(4, ScriptedAnswer::text(200, R"({"memory":"Opened the Files window."})"));
  EXPECT_EQ(requestMemoryFollowUp(route, batch, "turn text", {"first", "second"}), "Opened the Files window.");
  const json::Value payload = loop.lastPayload();
  EXPECT_EQ(payload["eh"], json::Value::array({"step=3 | actionType=mouseLeftClick | target=Files"}));
  EXPECT_EQ(payload["pv"], json::Value::array({"first", "second"}));
  EXPECT_EQ(payload["rt"], "turn text");

  // An HTTP failure: the description of the last executed step.
  loop.backend->enqueueRoute(4, ScriptedAnswer::text(503, "busy"));
  EXPECT_EQ(requestMemoryFollowUp(route, batch, "turn text", {}), fallback);

  // A stop while the module has not answered yet ends the request at once with the fallback.
  ScriptedAnswer stalled = ScriptedAnswer::text(200, R"({"memory":"too late"})");
  stalled.headDelay = 30s;
  loop.backend->enqueueRoute(4, stalled);
  const std::size_t before = loop.backend->requests().size();
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] {
    std::string memory = requestMemoryFollowUp(route, batch, "turn text", {}, stop.get_token());
    return std::pair{memory, std::chrono::steady_clock::now()};
  });
  ASSERT_TRUE(loop.backend->waitForRequests(before + 1, 10s));
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  const auto [memory, endedAt] = pending.get();
  EXPECT_EQ(memory, fallback);
  EXPECT_LT(endedAt - stoppedAt, 1s);
}

}  // namespace
}  // namespace kestrune
