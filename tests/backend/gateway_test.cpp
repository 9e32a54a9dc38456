/*
 * Tests BackendGateway against a fake HTTP client, a fake clock and fake user defaults. It covers
 * the status and body checks on gateway answers, the rule that sign-in comes before any gateway
 * call, and the request the gateway builds. It also covers the static helpers for error text,
 * usage and debug fields, pointer-answer decoding and payload building. In the fixture, every
 * request to an /auth/v1/ URL gets a fixed token answer, and every other URL gets the status and
 * body last set by setGatewayAnswer.
 */
#include "backend/gateway.h"

#include <gtest/gtest.h>

#include "backend/decoding.h"
#include "backend/device_identity.h"
#include "backend/sign_in.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/fake_http_client.h"

namespace kestrune {
namespace {

using testing::FakeHttpClient;

// Members are built in declaration order, and each later member takes references to earlier ones,
// so settings, clock, client and defaults must stay declared above signIn, identity and gateway.
class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() {
    // The token answer's expires_at of 1800003600 is this clock time plus its expires_in of 3600,
    // so the scripted token matches the fake clock.
    clock.setNow(SystemTime(std::chrono::seconds(1'800'000'000)));
    defaults.setString("SUPABASE_DEVICE_ID", "device-1");
    setGatewayAnswer(200, "ok");
  }

  void setGatewayAnswer(long status, std::string body) {
    // status and body are captured by value, so each call replaces the whole handler. Auth URLs
    // are matched first, so sign-in succeeds whatever gateway status a test sets.
    client.setHandler([status, body](const http::Request& r) -> http::Response {
      if (r.url.find("/auth/v1/") != std::string::npos) {
        return {200, R"({"access_token":"tok","token_type":"bearer","refresh_token":"ref","expires_in":3600,"expires_at":1800003600})"};
      }
      return {status, body};
    });
  }

  // Log sink for DeviceIdentity that drops every message.
  static void quiet(LogChannel, std::string) {}

  BackendSettings settings{"https://backend.test", "pk", ""};
  FakeClock clock;
  FakeHttpClient client;
  FakeUserDefaults defaults;
  AnonymousSignIn signIn{settings, client, clock};
  DeviceIdentity identity{defaults, quiet};
  // The gateway holds the sign-in and identity built just above, which is why it is declared last.
  BackendGateway gateway{settings, client, signIn, identity};
};

// A final status below 200 cannot come through libcurl (it reads 1xx heads as interim), so the
// lower edge of the status check is shown here; the loopback tests show the others.
TEST_F(GatewayTest, StatusBelow200IsUnexpectedStatus) {
  setGatewayAnswer(199, "early");
  try {
    (void)gateway.postRouteForText(2, json::Value{{"md", gateway.makeMetadata()}});
    ADD_FAILURE() << "accepted";
  } catch (const BackendGateway::BackendError& e) {
    // The description below is the fixed user-facing text; the raw code and body stay on code()
    // and body().
    EXPECT_EQ(e.kind(), BackendGateway::BackendError::Kind::unexpectedStatus);
    EXPECT_EQ(e.code(), 199);
    EXPECT_EQ(e.body(), "early");
    EXPECT_EQ(e.description(), "Sorry, we're currently experiencing very high demand. Please try again shortly.");
  }
  // A later good answer still goes through, so a failed call leaves the gateway usable.
  setGatewayAnswer(200, "fine");
  EXPECT_EQ(gateway.postRouteForText(2, json::Value::object()), "fine");
}

TEST_F(GatewayTest, TextRoutesRejectEmptyOrNonUTF8Bodies) {
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "empty or non-UTF8 body, byteCount=0"}, {std::string("\xff\xfe", 2), "empty or non-UTF8 body, byteCount=2"}}) {
    setGatewayAnswer(200, body);
    try {
      (void)gateway.callGateRoute("ctx", "msg");
      ADD_FAILURE() << "no error";
    } catch (const BackendGateway::BackendError& e) {
      EXPECT_EQ(e.kind(), BackendGateway::BackendError::Kind::invalidResponse);
      EXPECT_EQ(e.message(), message);
    }
  }
  setGatewayAnswer(200, "  {\"mode\":\"chat\"}\n");
  // A valid body comes back byte for byte, with leading spaces and the trailing newline kept.
  EXPECT_EQ(gateway.callGateRoute("ctx", "msg"), "  {\"mode\":\"chat\"}\n");  // not trimmed
}

TEST_F(GatewayTest, SignInFailureSendsNothingToTheGateway) {
  // This handler replaces the fixture's, so the auth call gets 401 as well. countTo shows that no
  // request reached module00 once sign-in threw.
  client.setHandler([](const http::Request&) -> http::Response { return {401, ""}; });
  EXPECT_THROW((void)gateway.callMemoryRoute({"a"}, {"b"}, "c"), AnonymousSignIn::AuthError);
  EXPECT_EQ(client.countTo("module00"), 0u);
}

TEST_F(GatewayTest, RequestCarriesHeadersInOrderAndTheNinetySecondTimeOut) {
  // Route 3 with an empty payload. The URL is the base URL plus /functions/v1/module00. The bearer
  // token is the access_token from the auth answer. The body's keys come out sorted, so "payload"
  // comes before "route_id".
  const http::Request r = gateway.makeGatewayRequest(3, json::Value::object());
  EXPECT_EQ(r.url, "https://backend.test/functions/v1/module00");
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"apikey", "pk"}, {"Authorization", "Bearer tok"}};
  EXPECT_EQ(r.headers, headers);
  EXPECT_EQ(r.idleTimeout, std::chrono::seconds(90));
  EXPECT_EQ(r.body, R"({"payload":{},"route_id":3})");
}

TEST(BackendGateway, DescribeHTTPFailure) {
  // An empty message gives the bare "invalid response"; a non-empty one is appended after ": ".
  EXPECT_EQ(BackendGateway::describeHTTPFailure(BackendGateway::BackendError::invalidResponse("")), "invalid response");
  EXPECT_EQ(BackendGateway::describeHTTPFailure(BackendGateway::BackendError::invalidResponse("no HTTPURLResponse")),
            "invalid response: no HTTPURLResponse");
  EXPECT_EQ(BackendGateway::describeHTTPFailure(BackendGateway::BackendError::unexpectedStatus(503, "busy")), "HTTP 503: busy");
}

TEST(BackendGateway, LaunchSessionIDIsOneLowerCaseUUIDPerProcess) {
  // Held by reference: the same 36-character lower-case id comes back on every call in the
  // process.
  const std::string& id = BackendGateway::launchSessionID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id, BackendGateway::launchSessionID());
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

TEST(BackendGateway, UsageDebugFields) {
  // Text that is not JSON becomes rawText whole, with every other field absent.
  const auto plain = BackendGateway::usageDebugFields("not json");
  EXPECT_EQ(plain.rawText, "not json");
  EXPECT_FALSE(plain.finishReason);

  const auto fields = BackendGateway::usageDebugFields(
      R"({"_debug_raw_text":"raw","_debug_reasoning_content":"why","_debug_finish_reason":7,)"
      R"("_debug_completion_tokens":12,"_debug_reasoning_tokens":1.5})");
  EXPECT_EQ(fields.rawText, "raw");
  EXPECT_EQ(fields.reasoningContent, "why");
  EXPECT_FALSE(fields.finishReason);  // wrong type counts as absent
  EXPECT_EQ(fields.completionTokens, 12);
  // 1.5 is not a whole number, so reasoningTokens is absent while the integer 12 is kept.
  EXPECT_FALSE(fields.reasoningTokens);

  const std::string noRaw = R"({"actionType":"typeText"})";
  // JSON without _debug_raw_text falls back to the whole body as rawText.
  EXPECT_EQ(BackendGateway::usageDebugFields(noRaw).rawText, noRaw);
}

TEST(BackendGateway, UsageTokenCounts) {
  const auto counts =
      BackendGateway::usageTokenCounts(R"({"usage":{"completion_tokens":40,"completion_tokens_details":{"reasoning_tokens":9}}})");
  EXPECT_EQ(counts.completionTokens, 40);
  EXPECT_EQ(counts.reasoningTokens, 9);
  // Cases that give no counts: a null usage, a count given as a string, broken JSON, and a
  // top-level array.
  for (const char* absent : {R"({"usage":null})", R"({"usage":{"completion_tokens":"40"}})", "[", R"([{"usage":{}}])"}) {
    const auto none = BackendGateway::usageTokenCounts(absent);
    EXPECT_FALSE(none.completionTokens) << absent;
    EXPECT_FALSE(none.reasoningTokens) << absent;
  }
}

TEST(BackendGateway, RemovingDebugFields) {
  // Bodies without the two removable keys come back unchanged. Otherwise the object is rewritten
  // with sorted keys and '/' escaped, and _debug_finish_reason stays.
  const std::pair<std::string, std::string> cases[] = {
      // untouched, byte for byte
      {R"({ "b": 1, "a": "x/y" })", R"({ "b": 1, "a": "x/y" })"},
      {"{}", "{}"},
      {"not json", "not json"},
      {R"(["_debug_raw_text"])", R"(["_debug_raw_text"])"},
      // rewritten with sorted keys; only the two keys go
      {R"({"z":1,"_debug_raw_text":"r","a":"x/y","_debug_finish_reason":"stop"})",
       R"({"_debug_finish_reason":"stop","a":"x\/y","z":1})"},
      {R"({"_debug_reasoning_content":"why"})", "{}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BackendGateway::removingDebugFields(in), out) << in;
}

TEST(BackendGateway, PointerAnswersDecodeStrictly) {
  const auto click = BackendGateway::decodeMouseClickResponse(R"({"x":512,"y":300})");
  EXPECT_EQ(click.x, 512);
  EXPECT_EQ(click.y, 300);
  // cf is optional; when it is missing or null, confidence is empty.
  EXPECT_FALSE(click.confidence);
  const auto withNull = BackendGateway::decodeMouseClickResponse(R"({"x":0.5,"y":0.25,"cf":null,"extra":[1]})");
  EXPECT_EQ(withNull.x, 0.5);
  EXPECT_FALSE(withNull.confidence);
  EXPECT_EQ(BackendGateway::decodeMouseClickResponse(R"({"x":1,"y":2,"cf":0.75})").confidence, 0.75);

  const auto drag = BackendGateway::decodeDragAndDropResponse(R"({"fm":{"x":1,"y":2},"t2":{"x":3.5,"y":4},"cf":0.5})");
  EXPECT_EQ(drag.from.y, 2);
  EXPECT_EQ(drag.to.x, 3.5);
  EXPECT_EQ(drag.confidence, 0.5);

  struct Bad {
    std::string body;
    bool drag;
    DecodingError::Kind kind;
    std::string path;
  };
  // codingPath is dotted for nested keys, as "fm.y", and empty when the fault is in the top-level
  // value or in the text itself.
  const Bad bad[] = {
      {R"({"x":"512","y":300})", false, DecodingError::Kind::typeMismatch, "x"},
      {R"({"X":1,"y":2})", false, DecodingError::Kind::keyNotFound, "x"},
      {R"({"x":1,"y":2,"cf":"high"})", false, DecodingError::Kind::typeMismatch, "cf"},
      {R"({"x":null,"y":2})", false, DecodingError::Kind::valueNotFound, "x"},
      {"", false, DecodingError::Kind::dataCorrupted, ""},
      {" {\"x\":1,\"y\":2} trailing", false, DecodingError::Kind::dataCorrupted, ""},
      {"[1,2]", false, DecodingError::Kind::typeMismatch, ""},
      {R"({"fm":{"x":1,"y":2},"cf":0.5})", true, DecodingError::Kind::keyNotFound, "t2"},
      {R"({"fm":{"x":1},"t2":{"x":1,"y":2}})", true, DecodingError::Kind::keyNotFound, "fm.y"},
      {R"({"fm":[1,2],"t2":{"x":1,"y":2}})", true, DecodingError::Kind::typeMismatch, "fm"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    try {
      if (b.drag) (void)BackendGateway::decodeDragAndDropResponse(b.body);
      else (void)BackendGateway::decodeMouseClickResponse(b.body);
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), b.kind);
      EXPECT_EQ(e.codingPath(), b.path);
    }
  }
}

TEST(BackendGateway, ScreenshotPayloadAndActionPayload) {
  ScreenshotFrame frame;
  frame.capturedAt = SystemTime(std::chrono::milliseconds(1'700'000'000'999));
  frame.imageData = {0xfb, 0xff, 0xbf};
  frame.mimeType = "image/webp";
  frame.width = 1280;
  frame.height = 800;
  frame.note = "not sent";
  // The milliseconds of capturedAt are dropped, note is not sent, the image becomes a base64 data
  // URL, and '/' is written as "\/".
  EXPECT_EQ(json::write(BackendGateway::screenshotPayload(frame)),
            R"({"ct":"2023-11-14T22:13:20Z","du":"data:image\/webp;base64,+\/+\/","mm":"image\/webp","pg":800,"pw":1280})");

  // A custom action type is written as its own name, "wave", and the parameters come out in key
  // order, a before b.
  ActionInstruction action{ActionType::custom("wave"), "the hand", {{"b", "2"}, {"a", "1/2"}}};
  EXPECT_EQ(json::write(BackendGateway::actionPayload(action)), R"({"ay":"wave","pl":{"a":"1\/2","b":"2"},"tg":"the hand"})");
}

TEST(BackendGateway, ISO8601Text) {
  EXPECT_EQ(iso8601String(SystemTime(std::chrono::seconds(0))), "1970-01-01T00:00:00Z");
  // Minus 1 ms falls into the previous second (23:59:59), not into 00:00:00, so the rounding is
  // toward the earlier second.
  EXPECT_EQ(iso8601String(SystemTime(std::chrono::milliseconds(-1))), "1969-12-31T23:59:59Z");
  EXPECT_EQ(iso8601String(SystemTime(std::chrono::seconds(951'782'400))), "2000-02-29T00:00:00Z");
}

}  // namespace
}  // namespace kestrune
