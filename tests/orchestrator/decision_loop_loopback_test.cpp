// The decision loop over real libcurl against the fake backend: the step of a streamed decision
// starts while the stream still runs, and the next decision request carries the screenshots
// (WebP), the scroll context of the step and the memory the memory module wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "observation/ax_scroll_context_builder.h"
#include "observation/screenshot_capture_service.h"
#include "orchestrator/decision_loop.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_screen_capture.h"
#include "support/decision_loop_fakes.h"
#include "support/loopback_gateway.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackGateway;
using testing::ScriptedAnswer;
using testing::ScriptedChunk;

// Wraps one fragment of the submit_decision tool-call arguments in a server-sent-event line. The
// fragment is written as a JSON string, so several events can split one arguments object between
// them, as the streamed answer below does.
std::string argumentsEvent(std::string_view arguments) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":"
         "\"submit_decision\",\"arguments\":" +
         json::write(json::Value(std::string(arguments))) + "}}]}}]}\n\n";
}

// The fake session returns this raw text as its scroll context. The second request is later
// expected to carry what AXScrollContextBuilder makes of it, not the raw text.
constexpr std::string_view kScrollContext = R"(SCROLLCTX={"appName":"Editor","available":true,"down":true,"up":false})";

TEST(DecisionLoopLoopback, TheStreamedStepStartsEarlyAndTheNextRequestCarriesFramesScrollAndMemory) {
  LoopbackGateway loop;
  // The action part at once; the rest of the answer 1.5 s later.
  ScriptedAnswer streamed;
  streamed.contentType = "text/event-stream";
  // The first event already holds the complete action type and parameters. The thought and the
  // closing brace follow 1.5 s later, so the step can only start early if the loop acts on the
  // partial arguments.
  streamed.chunks = {
      {argumentsEvent(R"({"actionType":"typeText","parameters":{"text":"hello"})"), 0ms},
      {argumentsEvent(R"(,"thought":"type the greeting"})"), 1500ms},
      {"data: {\"choices\":[{\"finish_reason\":\"tool_calls\",\"delta\":{}}],\"usage\":null}\n\n", 0ms},
      {"data: [DONE]\n\n", 0ms},
  };
  // Two answers are queued on route 1 for the two decision requests, then two on route 4 for the
  // two memory requests, each consumed in order.
  loop.backend->enqueueRoute(1, streamed);
  ScriptedAnswer final;
  final.contentType = "text/event-stream";
  final.chunks = {{argumentsEvent(R"({"actionType":"statusNote","parameters":{"message":"Typed.","isFinalStep":true}})"), 0ms},
                  {"data: [DONE]\n\n", 0ms}};
  loop.backend->enqueueRoute(1, final);
  loop.backend->enqueueRoute(4, ScriptedAnswer::text(200, R"({"memory":"Typed hello into the editor."})"));
  loop.backend->enqueueRoute(4, ScriptedAnswer::text(200, R"({"memory":"Reported the result."})"));

  auto display = std::make_shared<platform::FakeDisplay>(1, platform::Rect{0, 0, 640, 400});
  auto screen = std::make_shared<platform::FakeScreenCapture>();
  // A 64 by 40 image with 4 bytes per pixel and a row stride of 64 * 4, filled with one grey
  // value.
  screen->setImage({64, 40, 64 * 4, platform::CapturedImage::Layout::bgrx, std::vector<uint8_t>(64 * 40 * 4, 0x80)});
  ScreenshotCaptureService capture(display, screen);
  FakeSleeper sleeper;

  testing::DecisionLoopFixture f;  // for its fakes; its own orchestrator is not started
  // The session captures through the real screenshot service, reports no frontmost app and always
  // returns the same scroll text.
  ScreenshotSession session(ScreenshotSession::Environment{
      .capture = [&] { return capture.captureMainDisplay(); },
      .frontmost = [] { return std::optional<platform::AppRuntimeIdentity>(); },
      .scrollContext = [](const std::optional<ScrollContextTarget>&, std::stop_token) { return std::string(kScrollContext); },
      .sleeper = sleeper,
  });

  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> stepStarts;
  std::vector<std::chrono::steady_clock::time_point> decisionsReturned;
  const auto source = decisionSourceOf(*loop.gateway, *display);
  // Both lambdas append to lists that are read after the run, hence the shared mutex. The decide
  // wrapper notes when each decision returns. The runBatch wrapper notes when each step starts and
  // records the step's screenshots, which supplies the after-frame and scroll context for the next
  // request.
  DecisionLoopServices services{
      .decide =
          [&](const DecisionRequest& r, const EarlyDecisionCallback& early, std::stop_token stop) {
            Decision d;
            try {
              d = source(r, early, stop);
            } catch (const std::exception& e) {
              ADD_FAILURE() << "decision request failed: " << decisionFailureText(e);
              // Rethrown so the loop still sees the failure and takes its own error path.
              throw;
            }
            std::lock_guard lock(mutex);
            decisionsReturned.push_back(std::chrono::steady_clock::now());
            return d;
          },
      .runBatch =
          [&](RunContext& run, const ActionStep& step, const ObservationCapture& c, const AppExecutionLockState& l,
              const ActiveTargetState& t, int64_t i) {
            {
              std::lock_guard lock(mutex);
              stepStarts.push_back(std::chrono::steady_clock::now());
            }
            session.recordStepScreenshots([] { return Observation{}; }, run.screenshotPermissionCallbacks(),
                                          run.stopToken());
            return testing::defaultBatchResult(step, c, l, t, i);
          },
      .memoryRoute = memoryRouteOf(*loop.gateway),
      .pointerLocation = {},
  };
  // The fixture's fakes are reused, but the run body is the real decision loop over these
  // services.
  Orchestrator orchestrator(Orchestrator::Dependencies{
      .executor = f.executor,
      .screenshotSession = session,
      .accessibilityTrust = f.trust,
      .observer = &f.observer,
      .memoryLog = &f.memoryLog,
      .runBody = decisionLoopBody(services),
  });
  ASSERT_TRUE(orchestrator.startRun("greet the editor"));
  // Waits for the state that publishes the run as no longer running. On a wrong end phase, the
  // first logged error line is printed.
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return !s.isRunningPublished; }));
  EXPECT_EQ(orchestrator.state().phase, RunPhase::done) << (f.errorLines().empty() ? "" : f.errorLines()[0]);

  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(stepStarts.size(), 2u);
    ASSERT_EQ(decisionsReturned.size(), 2u);
    // The typing step began while the rest of its answer was still 1.5 s away.
    EXPECT_GE(decisionsReturned[0] - stepStarts[0], 1s);
    EXPECT_LT(stepStarts[0], decisionsReturned[0]);
  }

  const auto calls = loop.backend->requestsTo("module00");
  std::vector<json::Value> decisions;
  for (const auto& call : calls) {
    // Only route-1 calls are decision requests; their JSON "payload" member is what the loop sent.
    if (call.routeID == 1) decisions.push_back(json::parse(call.body).value_or(json::Value())["payload"]);
  }
  ASSERT_EQ(decisions.size(), 2u);
  // First turn: the initial screen, no scroll context yet.
  EXPECT_EQ(decisions[0]["sr"]["c4"]["mm"], "image/webp");
  // Before any step there is no scroll context, so the first payload's sx field is null.
  EXPECT_TRUE(decisions[0]["sx"].is_null());
  // Second turn: the after-frame of the step, its scroll context and the memory of turn one.
  const json::Value& frame = decisions[1]["sr"]["c4"];
  EXPECT_EQ(frame["mm"], "image/webp");
  // The frame keeps the captured width of 64.
  EXPECT_EQ(frame["pw"], 64);
  ASSERT_TRUE(frame["du"].is_string());
  EXPECT_TRUE(frame["du"].get<std::string>().starts_with("data:image/webp;base64,UklGR"));  // "RIFF"
  EXPECT_TRUE(decisions[1]["sr"]["b4"].is_null());
  const auto expectedScroll = AXScrollContextBuilder::buildContextText(kScrollContext);
  ASSERT_TRUE(expectedScroll);
  // The second payload's sx must equal the builder's text from kScrollContext, which proves the
  // session passed the step's scroll context on.
  EXPECT_EQ(decisions[1]["sx"], *expectedScroll);
  ASSERT_TRUE(decisions[1]["mh"].is_array());
  EXPECT_EQ(decisions[1]["mh"].back(), "Typed hello into the editor.");
  // The second payload's mh ends with the first memory answer, and its sp is 2.
  EXPECT_EQ(decisions[1]["sp"], 2);
  // The run's last memory entry is the second memory answer, stored after the final note.
  EXPECT_EQ(f.memoryLog.entries().back().memory, "Reported the result.");
}

}  // namespace
}  // namespace kestrune
