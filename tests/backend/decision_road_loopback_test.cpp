// The decision road over real libcurl against the fake backend: the streamed answer, the early
// hand-over, the fallbacks and the route-1 payload.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "backend/decision/decision_request.h"
#include "backend/decision/decision_error.h"
#include "backend/decision/usage_records.h"
#include "foundation/diagnostics.h"
#include "platform/fake/fake_display.h"
#include "support/loopback_gateway.h"

namespace kestrune {
namespace {

using testing::LoopbackGateway;
using testing::ScriptedAnswer;
using testing::ScriptedChunk;

// Builds one complete event-stream event, with the data: prefix and the blank line that ends it.
// It always names submit_decision and JSON-quotes the piece, so pieces may hold quotes and braces.
std::string argumentsEvent(std::string_view arguments) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"name\":"
         "\"submit_decision\",\"arguments\":" +
         json::write(json::Value(std::string(arguments))) + "}}]}}]}\n\n";
}

// A stream of the decision's arguments in pieces of n bytes, each after the delay.
std::vector<ScriptedChunk> argumentChunks(std::string_view decision, std::size_t n,
                                          std::chrono::milliseconds delay = {}) {
  std::vector<ScriptedChunk> chunks;
  // The last piece can be shorter than n, and an empty decision gives no chunks at all.
  for (std::size_t i = 0; i < decision.size(); i += n) chunks.push_back({argumentsEvent(decision.substr(i, n)), delay});
  return chunks;
}

// The event-stream content type is what makes the answer go through the streaming reader rather
// than the plain body path.
ScriptedAnswer streamOf(std::vector<ScriptedChunk> chunks) {
  ScriptedAnswer answer;
  answer.contentType = "text/event-stream";
  answer.chunks = std::move(chunks);
  return answer;
}

// The text value holds an escaped quote and a }{ pair, so a count that ignored strings would place
// the end of parameters too early.
constexpr std::string_view kTypeText =
    R"({"actionType":"typeText","parameters":{"text":"say \"}{\" now","app":"Editor"},"thought":"type it"})";

// Each test builds the same small request against a loopback gateway. Every early callback that
// runs is appended to calls, so tests can check that the hand-over happened exactly once, or not
// at all.
class DecisionRoadLoopback : public ::testing::Test {
 protected:
  // The options go on to the gateway; SlowEarlyStepLoopback uses them to shorten the idle
  // time-out.
  explicit DecisionRoadLoopback(BackendGateway::Options options = {}) : loop(options) {}

  // By default there is no callback and the stop token can never be triggered.
  Decision request(const EarlyDecisionCallback& callback = {}, std::stop_token stop = {}) {
    DecisionRequest r;
    r.command = "write a note";
    r.stepNumber = 2;
    return DecisionModule::requestDecision(*loop.gateway, display, r, callback, stop);
  }

  LoopbackGateway loop;
  // The display's 1920 by 1080 bounds are what coordinates are checked against; the click at x
  // 5000 below falls outside them.
  platform::FakeDisplay display{1, {0, 0, 1920, 1080}};
  std::vector<std::pair<std::string, ParameterMap>> calls;
  EarlyDecisionCallback record = [this](const std::string& type, const ParameterMap& parameters) {
    calls.emplace_back(type, parameters);
  };
};

TEST_F(DecisionRoadLoopback, EarlyDecisionArrivesWhileTheStreamStillRuns) {
  // The answer stalls after the decision: the stream cannot have ended when the callback runs.
  auto chunks = argumentChunks(kTypeText.substr(0, kTypeText.find(",\"thought\"")), 3);
  ScriptedAnswer answer = streamOf(std::move(chunks));
  // The stalled answer never ends, so only the stop request made inside the callback can end the
  // transfer.
  answer.stall = true;
  loop.backend->enqueueRoute(1, answer);

  std::stop_source stop;
  EarlyDecisionCallback callback = [&](const std::string& type, const ParameterMap& parameters) {
    record(type, parameters);
    stop.request_stop();  // the user stops the run during the early step
  };
  try {
    (void)request(callback, stop.get_token());
    // Reaching this line would mean the request returned even though the stream never finished.
    FAIL() << "a stopped stream returned";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind(), http::TransportError::Kind::cancelled);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "typeText");
  // The callback gets the parameters already decoded: the escaped quotes are unescaped and the
  // braces inside the string are kept.
  EXPECT_EQ(calls[0].second, (ParameterMap{{"app", "Editor"}, {"text", "say \"}{\" now"}}));
}

TEST_F(DecisionRoadLoopback, WholeStreamInSmallChunksGivesTheDecisionAndOneCallback) {
  // Sends 4-byte pieces 1 ms apart, then a finish chunk with null usage, then a done marker with
  // no space after data: and a trailing space.
  auto chunks = argumentChunks(kTypeText, 4, std::chrono::milliseconds(1));
  chunks.push_back({"data: {\"choices\":[{\"finish_reason\":\"tool_calls\",\"delta\":{}}],\"usage\":null}\n\n", {}});
  chunks.push_back({"data:[DONE] \n\n", {}});
  loop.backend->enqueueRoute(1, streamOf(std::move(chunks)));

  const auto decision = request(record);
  ASSERT_TRUE(decision.directAction);
  EXPECT_EQ(decision.directAction->actionType, "typeText");
  EXPECT_EQ(decision.directAction->parameters.at("text"), "say \"}{\" now");
  EXPECT_EQ(calls.size(), 1u);
  // The sample holds the finish reason from the finish chunk; the other three fields are absent
  // because the usage was null and no reasoning was streamed.
  EXPECT_EQ(latestThinkingUsage().read(),
            (ThinkingUsageSample{true, "tool_calls", std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(DecisionRoadLoopback, PlainJSONAnswerIsAcceptedAndHandedOverOnce) {
  // A non-stream body with the thought and an extra key x is still accepted, and the hand-over
  // happens once even without streaming.
  loop.backend->enqueueRoute(
      1, ScriptedAnswer::text(200, R"({"thought":"t","actionType":"typeText","parameters":{"text":"hi"},"x":1})"));
  const auto decision = request(record);
  EXPECT_EQ(decision.directAction->parameters, (ParameterMap{{"text", "hi"}}));
  EXPECT_EQ(calls.size(), 1u);
}

// A step handed over early is under way: neither a final text that cannot be decoded nor a
// stream that breaks off afterwards may turn into an error that makes the task loop repeat it.
TEST_F(DecisionRoadLoopback, AfterAHandOverTheHandedOverDecisionStands) {
  // The final text parses as JSON but is not a usable decision (a later "parameters" wins).
  auto chunks = argumentChunks(R"({"actionType":"typeText","parameters":{"text":"hi"},"parameters":"oops"})", 16);
  chunks.push_back({"data: [DONE]\n\n", {}});
  loop.backend->enqueueRoute(1, streamOf(chunks));
  // The connection drops in the middle of the decision's later keys.
  ScriptedAnswer dropped = streamOf(argumentChunks(R"({"actionType":"typeText","parameters":{"text":"hi"},"tho)", 16));
  dropped.closeAbruptly = true;
  loop.backend->enqueueRoute(1, dropped);

  // Each pass uses up one of the two queued answers, in the order they were queued.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    calls.clear();
    const auto decision = request(record);
    EXPECT_EQ(decision.directAction->actionType, "typeText");
    EXPECT_EQ(decision.directAction->parameters, (ParameterMap{{"text", "hi"}}));
    EXPECT_EQ(calls.size(), 1u);
  }

  // Without a hand-over the broken stream is the transfer's error.
  ScriptedAnswer early = streamOf(argumentChunks(R"({"actionType":"typeText","param)", 16));
  early.closeAbruptly = true;
  loop.backend->enqueueRoute(1, early);
  EXPECT_THROW((void)request(record), http::TransportError);
}

TEST_F(DecisionRoadLoopback, EarlyValidationFailureCarriesTheRetryFeedback) {
  // The 8-byte pieces build a click whose x lies outside the display. The early check rejects it,
  // and the callback never runs.
  auto chunks = argumentChunks(R"({"actionType":"mouseLeftClick","parameters":{"x":5000,"y":1,"confidence":0.5,"app":"Files"}})", 8);
  loop.backend->enqueueRoute(1, streamOf(chunks));
  try {
    (void)request(record);
    FAIL() << "accepted";
  } catch (const DecisionModule::DecisionError& e) {
    EXPECT_EQ(e.kind(), DecisionModule::DecisionError::Kind::rejectedAnswer);
    EXPECT_NE(e.retryFeedback().find("x was 5000"), std::string::npos);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(DecisionRoadLoopback, BodiesAreBoundedAndErrorBodiesJoinTheirLines) {
  // The limit is 8 MiB, that is 8388608 bytes, and the success body goes 1024 bytes past it.
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  const std::string huge(kLimit + 1024, 'a');
  loop.backend->enqueueRoute(1, ScriptedAnswer::text(200, huge, "text/event-stream"));
  try {
    (void)request(record);
    FAIL() << "accepted";
  } catch (const BackendGateway::BackendError& e) {
    EXPECT_EQ(BackendGateway::describeHTTPFailure(e), "invalid response: response body exceeds the limit of 8388608 bytes");
  }
  // An error answer past the limit keeps its status, with its body up to the limit (one long
  // line, or lines joined).
  const std::string lines = std::string(kLimit / 2, 'b') + "\n" + std::string(kLimit, 'c');
  for (const std::string& body : {huge, lines}) {
    loop.backend->enqueueRoute(1, ScriptedAnswer::text(500, body));
    try {
      (void)request(record);
      FAIL() << "accepted";
    } catch (const BackendGateway::BackendError& e) {
      ASSERT_EQ(e.kind(), BackendGateway::BackendError::Kind::unexpectedStatus);
      EXPECT_EQ(e.code(), 500);
      std::string kept = body.substr(0, kLimit);
      kept.erase(std::remove(kept.begin(), kept.end(), '\n'), kept.end());
      EXPECT_TRUE(e.body() == kept) << e.body().size() << " bytes kept";
    }
  }

  // The body's lines are joined with nothing between them, so a and b become ab.
  loop.backend->enqueueRoute(1, ScriptedAnswer::text(503, "a\nb"));
  try {
    (void)request(record);
    FAIL() << "accepted";
  } catch (const BackendGateway::BackendError& e) {
    EXPECT_EQ(BackendGateway::describeHTTPFailure(e), "HTTP 503: ab");
  }
  EXPECT_EQ(latestThinkingUsage().read(), std::nullopt);  // cleared by the request, never recorded
}

TEST_F(DecisionRoadLoopback, Route1PayloadSendsAbsentTextsAsNullAndKeepsEmptyOnes) {
  // With repeat-last set, the single queued answer serves both requests below, so each payload can
  // be captured.
  loop.backend->setRepeatLast(1, true);
  loop.backend->enqueueRoute(1, ScriptedAnswer::text(200, R"({"actionType":"typeText","parameters":{"text":"hi"}})"));

  DecisionRequest r;
  r.command = "cmd";
  r.stepNumber = 3;
  r.memoryTexts = {"m1", "m2"};
  (void)DecisionModule::requestDecision(*loop.gateway, display, r);
  json::Value payload = loop.lastPayload();
  // The device id is checked on its own and then erased, so the rest of the payload can be
  // compared literally.
  EXPECT_EQ(payload["md"]["di"], "device-loopback");
  payload.erase("md");
  // Every text left unset goes out as JSON null, the memory texts go out as an array, and sr holds
  // null for both of its entries.
  EXPECT_EQ(payload, *json::parse(R"({"cm":"cmd","sp":3,"mh":["m1","m2"],"pd":null,"pt":null,"sc":null,"la":null,)"
                                  R"("sx":null,"fx":null,"cx":null,"sr":{"b4":null,"c4":null}})"));

  r.shellContext = "";
  r.userAnswer = "la";
  r.feedback = "";
  r.scrollContext = " \n\t";
  ScreenshotFrame frame;
  frame.mimeType = "image/webp";
  frame.imageData = {1, 2, 3};
  frame.width = 4;
  frame.height = 2;
  r.screenshots.current = frame;
  (void)DecisionModule::requestDecision(*loop.gateway, display, r);
  payload = loop.lastPayload();
  // Empty strings that were set go out as empty strings, while the whitespace-only value goes out
  // as null.
  EXPECT_EQ(payload["sc"], "");
  EXPECT_EQ(payload["la"], "la");
  EXPECT_EQ(payload["fx"], "");
  EXPECT_EQ(payload["sx"], nullptr);
  EXPECT_EQ(payload["sr"]["b4"], nullptr);
  // c4 carries exactly what screenshotPayload makes of the current frame, and b4 stays null
  // because no other frame was set.
  EXPECT_EQ(payload["sr"]["c4"], BackendGateway::screenshotPayload(frame));
  // There are still twelve keys, the same set as the first payload with md put back, so setting
  // texts adds no keys.
  EXPECT_EQ(payload.size(), 12u);
}

TEST_F(DecisionRoadLoopback, ReportsForStatusNotesAndQuestions) {

  struct Case {
    std::string answer;
    std::optional<std::pair<std::string, std::string>> report;
  };
  // A statusNote turns into an Assistant Report and an inputNeeded turns into an Assistant
  // Message, each with the trimmed text. A click gives no report.
  const Case cases[] = {
      {R"({"actionType":"statusNote","parameters":{"message":"  All done.\n","isFinalStep":true}})",
       std::pair<std::string, std::string>{"Assistant Report", "All done."}},
      {R"({"actionType":"inputNeeded","parameters":{"question":" Which file? ","reason":"two match"}})",
       std::pair<std::string, std::string>{"Assistant Message", "Which file?"}},
      {R"({"actionType":"mouseLeftClick","parameters":{"intent":"i","x":1,"y":2,"confidence":0.9,"app":"Files"}})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    loop.backend->enqueueRoute(1, streamOf(argumentChunks(c.answer, 32)));
    const std::optional<DecisionModule::DecisionReport> report = DecisionModule::assistantReportOf(request());
    ASSERT_EQ(report.has_value(), c.report.has_value());
    if (c.report) {
      EXPECT_EQ(report->title, c.report->first);
      EXPECT_EQ(report->text, c.report->second);
    }
  }

  // A blank message or question gives the empty text, which is never posted.
  Decision blank;
  blank.directAction = {"statusNote", {{"message", " \n "}}, "statusNote"};
  // A blank message trims to the empty string rather than no value, and that is the text
  // assistantReportOf declines to post.
  EXPECT_EQ(DecisionModule::reportText(blank), "");
  EXPECT_FALSE(DecisionModule::assistantReportOf(blank));
  blank.directAction->actionType = "typeText";
  // A kind that is not a note or a question gives no report text at all.
  EXPECT_EQ(DecisionModule::reportText(blank), std::nullopt);
}

class SlowEarlyStepLoopback : public DecisionRoadLoopback {
 protected:
  // The gateway's idle time-out is two seconds, shorter than the three-second callback used below.
  SlowEarlyStepLoopback() : DecisionRoadLoopback(BackendGateway::Options{std::chrono::seconds(2)}) {}
};

// An early step that lasts longer than the idle time-out while the answer goes on streaming: the
// stream still completes and its later lines are read in order afterwards.
TEST_F(SlowEarlyStepLoopback, LongEarlyStepDoesNotTripTheIdleTimeout) {
  const std::string_view decision = kTypeText;
  const std::size_t cut = decision.find(",\"thought\"");
  // The first event ends exactly at the close of parameters, so the hand-over starts at once. The
  // 21 remaining characters then arrive 150 ms apart, about 3.15 s of streaming that overlaps the
  // sleeping callback.
  std::vector<ScriptedChunk> chunks{{argumentsEvent(decision.substr(0, cut)), {}}};
  for (char c : decision.substr(cut)) chunks.push_back({argumentsEvent(std::string(1, c)), std::chrono::milliseconds(150)});
  chunks.push_back({"data: [DONE]\n\n", {}});
  loop.backend->enqueueRoute(1, streamOf(chunks));

  EarlyDecisionCallback slow = [&](const std::string& type, const ParameterMap& parameters) {
    record(type, parameters);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  };
  // Finishing without a time-out shows that the stream kept being read, or buffered, while the
  // three-second callback blocked.
  const auto decision2 = request(slow);
  EXPECT_EQ(decision2.directAction->actionType, "typeText");
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace kestrune
