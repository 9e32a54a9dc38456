// The chat model over the real gate and summariser (workers, libcurl, the fake backend).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "app/chat_fakes.h"
#include "app/model/backend_chat_services.h"
#include "app/model/worker_service.h"
#include "support/diagnostic_recorder.h"
#include "support/loopback_gateway.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

class ChatServicesLoopback : public ::testing::Test {
 protected:
  // Runs the loop's posted work until the condition holds; workers answer in real time.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      loop.runPending();
      loop.advance(revealFrameInterval);  // lets the typewriter finish what arrived
      if (done()) return true;
      sleepFor({}, 2ms);
    }
    return false;
  }

  LoopbackGateway backend;
  VirtualEventLoop loop;
  DiagnosticRecorder diagnostics;
  WorkerService work{loop};
  BackendGateService gate{*backend.gateway, work.blocking(WorkLane::requests), diagnostics.writer()};
  BackendSummaryService summarizer{*backend.gateway, work.blocking(WorkLane::requests), diagnostics.writer()};
  FakeOrchestrator orchestrator;
  ChatModel model{ChatModelServices{loop, loop.clock(), gate, summarizer, orchestrator, diagnostics.writer()}};
};

TEST_F(ChatServicesLoopback, CommandAnswerStartsTheRunAndFailureApologises) {
  backend.backend->enqueueRoute(
      2, ScriptedAnswer::text(200, R"({"mode":"command","response":"Opening it.","command_text":"open notes"})"));
  backend.backend->enqueueRoute(2, ScriptedAnswer::text(502, "down"));

  model.setComposerText("open my notes");
  model.sendMessage();
  ASSERT_TRUE(waitFor([&] { return model.messages().size() == 2 && !model.transcript().isRevealingAssistantMessages(); }));
  // With no conversation before it, the gate runs the command as the user wrote it.
  EXPECT_EQ(orchestrator.startedCommands, std::vector<std::string>{"open my notes"});
  EXPECT_EQ(model.messages()[1].text, "Opening it.");
  EXPECT_FALSE(model.isGateRunning());

  model.setComposerText("and again");
  model.sendMessage();
  ASSERT_TRUE(waitFor([&] { return model.messages().size() == 4 && !model.transcript().isRevealingAssistantMessages(); }));
  EXPECT_EQ(model.messages()[3].text, highDemandApologyText);
}

TEST_F(ChatServicesLoopback, SummaryRequestsFollowOneAnother) {
  backend.backend->enqueueRoute(3, ScriptedAnswer::text(200, R"({"summary":"first summary"})"));
  backend.backend->enqueueRoute(3, ScriptedAnswer::text(500, "no"));
  backend.backend->enqueueRoute(3, ScriptedAnswer::text(200, R"({"summary":"third summary"})"));
  for (int i = 1; i <= 9; ++i) model.summary().recordTurn("user", "turn " + std::to_string(i));
  ASSERT_TRUE(waitFor([&] { return !model.summary().isRequestRunning() && model.summary().requestQueue().empty(); }));
  EXPECT_EQ(model.summary().summary(), "third summary");
  EXPECT_EQ(backend.backend->requestsTo("module00").size(), 3u);
}

TEST(ChatServicesShutdown, DestroyingAServiceEndsAStalledRequest) {
  LoopbackGateway backend;
  ScriptedAnswer stalled = ScriptedAnswer::text(200, "");
  stalled.headDelay = 60s;
  backend.backend->enqueueRoute(2, stalled);
  VirtualEventLoop loop;
  bool answered = false;
  const auto start = std::chrono::steady_clock::now();
  {
    WorkerService work(loop);
    BackendGateService gate(*backend.gateway, work.blocking(WorkLane::requests));
    gate.evaluate("", "hello", [&](std::optional<GateResult>) { answered = true; });
    sleepFor({}, 100ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  loop.runPending();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace kestrune::testing
