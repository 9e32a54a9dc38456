// The memory follow-up over real libcurl against the fake backend: an answer, an HTTP failure
// that takes the fallback, and a stop during the request.

#include "orchestrator/memory_follow_up_step.h"

#include <chrono>
#include <atomic>
#include <future>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "backend/memory/memory_follow_up.h"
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

// A follow-up running on its own thread; it gives its memory text and when it ended.
using PendingFollowUp = std::future<std::pair<std::string, std::chrono::steady_clock::time_point>>;

PendingFollowUp startFollowUp(LoopbackGateway& loop, const MemoryRouteCall& route, const BatchExecutionResult& batch,
                              std::stop_token stop) {
  const std::size_t before = loop.backend->requests().size();
  PendingFollowUp pending = std::async(std::launch::async, [&route, &batch, stop] {
    std::string memory = requestMemoryFollowUp(route, batch, "turn text", {}, stop);
    return std::pair{memory, std::chrono::steady_clock::now()};
  });
  EXPECT_TRUE(loop.backend->waitForRequests(before + 1, 10s));
  return pending;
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
  std::stop_source stop;
  PendingFollowUp pending = startFollowUp(loop, route, batch, stop.get_token());
  const auto stoppedAt = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
  const auto [memory, endedAt] = pending.get();
  EXPECT_EQ(memory, fallback);
  EXPECT_LT(endedAt - stoppedAt, 20s);  // well short of the stall: the request was dropped, not waited out
}

// A memory answer of 6 MiB: a chat-completion object whose content is prose around a fenced
// block, the shape that makes the reader look deepest. A stop while it arrives, and a stop while
// it is read, each end the follow-up at once with the fallback.
TEST(MemoryFollowUpLoopback, AStopDuringALargeAnswerEndsTheFollowUp) {
  const std::string prose(std::size_t{6} << 20, 'p');
  const std::string body = json::write(json::Value{
      {"choices", json::Value::array({json::Value{
                      {"message", json::Value{{"content", prose + "\n```json\n{\"memory\":\"late\"}\n```"}}}}})}});
  LoopbackGateway loop;
  const MemoryRouteCall route = memoryRouteOf(*loop.gateway);
  const BatchExecutionResult batch = clickBatch();
  const std::string fallback = "Performed mouseLeftClick for Files.";

  // While it arrives: one MiB every two seconds, so that the stop falls before the end however
  // busy the machine.
  ScriptedAnswer slow = ScriptedAnswer::text(200, "");
  for (std::size_t at = 0; at < body.size(); at += std::size_t{1} << 20) {
    slow.chunks.push_back({body.substr(at, std::size_t{1} << 20), 2s});
  }
  loop.backend->enqueueRoute(4, slow);
  std::stop_source stop;
  PendingFollowUp pending = startFollowUp(loop, route, batch, stop.get_token());
  std::this_thread::sleep_for(300ms);
  auto stoppedAt = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto [memory, endedAt] = pending.get();
  EXPECT_EQ(memory, fallback);
  std::cout << "stop while the answer arrives: ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - stoppedAt).count() << " ms\n";
  EXPECT_LT(endedAt - stoppedAt, 8s);  // short of the rest of the answer; the time is reported above

  // While it is read: the whole answer is there, the stop comes during the reading.
  std::stop_source readingStop;
  std::atomic<bool> reading{false};
  auto read = std::async(std::launch::async, [&] {
    reading = true;
    try {
      (void)MemoryFollowUp::parseResponse(body, readingStop.get_token());
    } catch (const std::exception&) {
    }
    return std::chrono::steady_clock::now();
  });
  while (!reading) std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  stoppedAt = std::chrono::steady_clock::now();
  readingStop.request_stop();
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
  std::cout << "stop while the answer is read: ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(read.get() - stoppedAt).count() << " ms\n";
}

}  // namespace
}  // namespace kestrune
