// Sign-in and the gateway with the real libcurl client against the loopback fake backend.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <thread>

#include "backend/decoding.h"
#include "backend/device_identity.h"
#include "backend/gateway.h"
#include "backend/sign_in.h"
#include "platform/fake/fake_user_defaults.h"
#include "platform/linux/file_user_defaults.h"
#include "support/fake_backend/fake_backend.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::ScriptedAnswer;
using testing::ScriptedChunk;

// The fixture's clock starts here and the backend reads that same clock. Session expiry values
// written as kStart + n are therefore in the same time base the sign-in uses.
constexpr long long kStart = 1'800'000'000;  // whole seconds keep the expiry arithmetic exact

// Each test gets a fresh fake backend on loopback, a real curl client, and a sign-in plus gateway
// tied to one fake clock. Token expiry therefore moves only when a test calls clock.advance, never
// with wall time.
class GatewayLoopback : public ::testing::Test {
 protected:
  GatewayLoopback() {
    clock.setNow(SystemTime(std::chrono::seconds(kStart)));
    backend.setPublishableKey("pk-test");
    // Gives the backend the fake clock as fractional seconds since the epoch, so the expires_at
    // values it issues match the clock the sign-in reads.
    backend.setClock([this] { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); });
    backend.start();
    settings = BackendSettings{backend.baseURL(), "pk-test", ""};
    // With an identifier already stored, DeviceIdentity never generates one, so every envelope
    // carries device-1.
    defaults.setString("SUPABASE_DEVICE_ID", "device-1");
    // Idle limits that only end a hung test: a busy machine may pause a large answer for seconds.
    signIn = std::make_unique<AnonymousSignIn>(settings, *client, clock, AnonymousSignIn::Options{60s, {}});
    // The sign-in and gateway are built only after start(), because settings needs the backend's
    // base URL.
    gateway = std::make_unique<BackendGateway>(settings, *client, *signIn, identity, BackendGateway::Options{60s});
  }

  static void quiet(LogChannel, std::string) {}

  // Builds a session answer whose tokens end in n, so a test can tell which session a request
  // used. For example, n="1" makes route calls carry "Bearer access-1".
  static std::string session(const std::string& n, long long expiresAt) {
    return json::write(json::Value{{"access_token", "access-" + n},
                                   {"token_type", "bearer"},
                                   {"refresh_token", "refresh-" + n},
                                   {"expires_in", 3600},
                                   {"expires_at", expiresAt}});
  }

  std::string callRoute2() { return gateway->callGateRoute("ctx", "msg"); }

  // Runs f and returns the Error it throws. If f returns normally, the test is marked failed, and
  // the logic_error only keeps the function from ending without a value. Any other exception type
  // propagates and fails the test.
  template <typename Error>
  Error errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error of the expected type";
    throw std::logic_error("no error");
  }

  // Declared before backend, so it is destroyed after it; the backend's clock callback captures
  // this and reads the clock.
  FakeClock clock;
  FakeBackend backend;
  BackendSettings settings;
  std::unique_ptr<http::Client> client = http::createCurlClient();
  FakeUserDefaults defaults;
  // Declared after defaults, which it refers to, since members are constructed in declaration
  // order.
  DeviceIdentity identity{defaults, quiet};
  std::unique_ptr<AnonymousSignIn> signIn;
  std::unique_ptr<BackendGateway> gateway;
};

TEST_F(GatewayLoopback, TwoConcurrentFirstRequestsShareOneSignUp) {
  // The sign-up answer is held back 300 ms so both threads need a session at the same time.
  ScriptedAnswer slowSignUp = ScriptedAnswer::text(200, session("1", kStart + 3600));
  slowSignUp.headDelay = 300ms;
  backend.enqueueAuth("signup", slowSignUp);
  backend.enqueueRoute(2, ScriptedAnswer::text(200, "a"));
  backend.enqueueRoute(2, ScriptedAnswer::text(200, "b"));

  std::string answers[2];
  std::thread first([&] { answers[0] = callRoute2(); });
  std::thread second([&] { answers[1] = callRoute2(); });
  first.join();
  second.join();

  // The two route answers may be taken in either order, depending on which thread reaches the
  // backend first.
  EXPECT_EQ(answers[0] + answers[1] == "ab" || answers[0] + answers[1] == "ba", true);
  // A single sign-up, with both calls using access-1, shows that the second caller waited for the
  // first sign-up instead of starting its own.
  EXPECT_EQ(backend.requestsTo("signup").size(), 1u);
  const auto calls = backend.requestsTo("module00");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) EXPECT_EQ(c.header("Authorization"), "Bearer access-1");
}

TEST_F(GatewayLoopback, RefreshesAtNinetySecondsLeftAndNotAtNinetyOne) {
  // No sign-up answer is queued, so the backend issues sessions itself with a 3600 s lifetime.
  // Repeating the last route answer lets one queued answer serve all three calls.
  backend.setSessionLifetime(3600);
  backend.setRepeatLast(2, true);
  backend.enqueueRoute(2, ScriptedAnswer::text(200, "ok"));
  (void)callRoute2();

  // The session now has 91 s left, which is not yet close enough to expiry to refresh.
  clock.advance(std::chrono::seconds(3600 - 91));
  (void)callRoute2();
  EXPECT_EQ(backend.requestsTo("token").size(), 0u);

  // One more second leaves 90 s, and the next call must refresh before it is sent.
  clock.advance(1s);
  (void)callRoute2();
  const auto refreshes = backend.requestsTo("token");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].query, "grant_type=refresh_token");
  EXPECT_EQ(refreshes[0].body, R"({"refresh_token":"refresh-1"})");
  // The refresh is authorized with the publishable key, not with the access token that is about to
  // expire.
  EXPECT_EQ(refreshes[0].header("Authorization"), "Bearer pk-test");
  EXPECT_EQ(refreshes[0].header("apikey"), "pk-test");
  // The route call after the refresh uses the second session's token, and no new sign-up was
  // needed.
  EXPECT_EQ(backend.requestsTo("module00").back().header("Authorization"), "Bearer access-2");
  EXPECT_EQ(backend.requestsTo("signup").size(), 1u);
}

TEST_F(GatewayLoopback, FailingRefreshThenFailingSignUpSurfacesTheSignUpError) {
  // This session expires 60 s after kStart, inside the 90 s margin, so the next route call tries a
  // refresh first. When the refresh is refused, the sign-in falls back to a new sign-up.
  backend.enqueueAuth("signup", ScriptedAnswer::text(200, session("1", kStart + 60)));
  backend.enqueueAuth("token", ScriptedAnswer::text(400, "refresh refused"));
  backend.enqueueAuth("signup", ScriptedAnswer::text(503, "signup refused"));
  (void)signIn->signUpAnonymously();

  const auto error = errorOf<AnonymousSignIn::AuthError>([&] { (void)callRoute2(); });
  // The error reported is the sign-up's 503, not the earlier refresh refusal.
  EXPECT_EQ(error.description(), "Supabase auth failed with status 503: signup refused");
  // Without a session, no route call is sent at all.
  EXPECT_EQ(backend.requestsTo("module00").size(), 0u);
}

TEST_F(GatewayLoopback, EnvelopesAreByteExact) {
  // Routes 2 to 6 each get one answer that repeats. The expected bodies below pin key order,
  // escaping of / as \/, non-ASCII text passed through raw, and null for the absent optional
  // argument.
  for (int route = 2; route <= 6; ++route) backend.setRepeatLast(route, true);
  for (int route = 2; route <= 4; ++route) backend.enqueueRoute(route, ScriptedAnswer::text(200, "ok"));
  backend.enqueueRoute(5, ScriptedAnswer::text(200, R"({"x":1,"y":2})"));
  backend.enqueueRoute(6, ScriptedAnswer::text(200, R"({"fm":{"x":1,"y":2},"t2":{"x":3,"y":4}})"));

  ScreenshotFrame frame;
  frame.capturedAt = SystemTime(std::chrono::seconds(kStart));
  frame.imageData = {0xfb, 0xff, 0xbf, 'W'};
  frame.mimeType = "image/webp";
  frame.width = 3;
  frame.height = 2;
  // The target contains a slash so that its escaping shows in the expected body.
  const ActionInstruction click{ActionType(ActionType::Kind::mouseLeftClick), "OK/Cancel", {{"x", "10"}}};
  const ActionInstruction drag{ActionType(ActionType::Kind::mouseDragAndDrop), "file", {}};

  (void)gateway->callGateRoute("a/b", "é");
  (void)gateway->callSummaryRoute("sum", std::nullopt, "turn");
  (void)gateway->callSummaryRoute("sum", std::string("user"), "turn");
  (void)gateway->callMemoryRoute({"one", "two"}, {}, "r");
  (void)gateway->requestMouseClick(click, frame);
  (void)gateway->requestDragAndDrop(drag, frame);

  // Every envelope carries the stored device identifier and BackendGateway::launchSessionID(),
  // which is the same for all calls in the process.
  const std::string md = R"("md":{"di":"device-1","si":")" + BackendGateway::launchSessionID() + R"("})";
  // The screenshot block carries kStart formatted as a UTC timestamp, the frame bytes as a data
  // URL with its mime type, and the frame's dimensions.
  const std::string sh =
      R"("sh":{"ct":"2027-01-15T08:00:00Z","du":"data:image\/webp;base64,+\/+\/Vw==","mm":"image\/webp","pg":2,"pw":3})";
  const std::vector<std::string> expected = {
      R"({"payload":{"ch":"a\/b",)" + md + R"(,"ux":"é"},"route_id":2})",
      R"({"payload":{"es":"sum",)" + md + R"(,"nt":{"rl":null,"tx":"turn"}},"route_id":3})",
      R"({"payload":{"es":"sum",)" + md + R"(,"nt":{"rl":"user","tx":"turn"}},"route_id":3})",
      R"({"payload":{"eh":["one","two"],)" + md + R"(,"pv":[],"rt":"r"},"route_id":4})",
      R"({"payload":{"ac":{"ay":"mouseLeftClick","pl":{"x":"10"},"tg":"OK\/Cancel"},)" + md + "," + sh + R"(},"route_id":5})",
      R"({"payload":{"ac":{"ay":"mouseDragAndDrop","pl":{},"tg":"file"},)" + md + "," + sh + R"(},"route_id":6})",
  };
  const auto calls = backend.requestsTo("module00");
  ASSERT_EQ(calls.size(), expected.size());
  // Every call also carries the same headers, with the first session's token, since no refresh
  // happens.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].body, expected[i]);
    EXPECT_EQ(calls[i].header("Content-Type"), "application/json");
    EXPECT_EQ(calls[i].header("Accept"), "application/json");
    EXPECT_EQ(calls[i].header("apikey"), "pk-test");
    EXPECT_EQ(calls[i].header("Authorization"), "Bearer access-1");
  }
}

TEST_F(GatewayLoopback, StatusChecks) {
  struct Case {
    int status;
    std::string body;
    bool passes;
    std::string reportedBody;
  };
  // Statuses 200 through 299 pass and return the body. Statuses from 300 up fail with
  // unexpectedStatus, carrying the code and the body. The 500 case expects an empty reported body,
  // as the later test shows for answers that are not UTF-8.
  const Case cases[] = {
      {200, "fine", true, ""},
      {299, "fine", true, ""},
      {300, "moved", false, "moved"},
      {503, "busy", false, "busy"},
      {500, std::string("\xc3\x28 bad", 6), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    backend.enqueueRoute(2, ScriptedAnswer::text(c.status, c.body, "text/plain"));
    if (c.passes) {
      EXPECT_EQ(callRoute2(), c.body);
      continue;
    }
    const auto e = errorOf<BackendGateway::BackendError>([&] { (void)callRoute2(); });
    EXPECT_EQ(e.kind(), BackendGateway::BackendError::Kind::unexpectedStatus);
    EXPECT_EQ(e.code(), c.status);
    EXPECT_EQ(e.body(), c.reportedBody);
    // The description has the form "HTTP <code>: <body>", for example "HTTP 503: busy".
    EXPECT_EQ(BackendGateway::describeHTTPFailure(e), "HTTP " + std::to_string(c.status) + ": " + c.reportedBody);
  }
  // An informational status is never taken for a success.
  backend.enqueueRoute(2, ScriptedAnswer::text(199, "early"));
  EXPECT_ANY_THROW((void)gateway->callGateRoute("ctx", "msg", {}));
}

TEST_F(GatewayLoopback, EmptyTextAnswerIsInvalidResponse) {
  backend.enqueueRoute(3, ScriptedAnswer::text(200, ""));
  const auto e = errorOf<BackendGateway::BackendError>([&] { (void)gateway->callSummaryRoute("s", std::nullopt, "t"); });
  EXPECT_EQ(e.kind(), BackendGateway::BackendError::Kind::invalidResponse);
  // An empty 200 body is rejected as invalid, and the message reports byteCount=0.
  EXPECT_EQ(e.message(), "empty or non-UTF8 body, byteCount=0");
}

TEST_F(GatewayLoopback, PointerRoutesRejectAnswersThatDoNotDecode) {
  ScreenshotFrame frame;
  frame.mimeType = "image/webp";
  const ActionInstruction click{ActionType(ActionType::Kind::mouseLeftClick), "OK", {}};

  // Extra keys in a pointer answer are ignored, and a missing confidence leaves that field unset.
  backend.enqueueRoute(5, ScriptedAnswer::text(200, R"({"x":512,"y":300,"note":"extra"})"));
  const auto point = gateway->requestMouseClick(click, frame);
  EXPECT_EQ(point.x, 512);
  EXPECT_FALSE(point.confidence);

  backend.enqueueRoute(5, ScriptedAnswer::text(200, R"({"x":"512","y":300})"));
  // x given as a string is a typeMismatch, while an empty body below is dataCorrupted.
  EXPECT_EQ(errorOf<DecodingError>([&] { (void)gateway->requestMouseClick(click, frame); }).kind(),
            DecodingError::Kind::typeMismatch);
  backend.enqueueRoute(5, ScriptedAnswer::text(200, ""));
  EXPECT_EQ(errorOf<DecodingError>([&] { (void)gateway->requestMouseClick(click, frame); }).kind(),
            DecodingError::Kind::dataCorrupted);
  // The drag answer has no t2 key, so decoding fails with keyNotFound.
  backend.enqueueRoute(6, ScriptedAnswer::text(200, R"({"fm":{"x":1,"y":2},"cf":0.4})"));
  EXPECT_EQ(errorOf<DecodingError>([&] { (void)gateway->requestDragAndDrop(click, frame); }).kind(),
            DecodingError::Kind::keyNotFound);
  backend.enqueueRoute(6, ScriptedAnswer::text(503, "busy"));
  // A non-2xx status comes back as BackendError with code and body, not as a decoding failure.
  const auto busy = errorOf<BackendGateway::BackendError>([&] { (void)gateway->requestDragAndDrop(click, frame); });
  EXPECT_EQ(busy.code(), 503);
  EXPECT_EQ(busy.body(), "busy");
}

TEST_F(GatewayLoopback, OversizedTextAnswersEndWithAClearError) {
  // Far past any limit: the transfer is ended at the limit instead of being read whole.
  const std::string huge(std::size_t{20} << 20, 'x');
  const std::vector<std::pair<int, std::function<void()>>> routes = {
      {2, [&] { (void)gateway->callGateRoute("ctx", "msg"); }},
      {3, [&] { (void)gateway->callSummaryRoute("sum", std::nullopt, "turn"); }},
      {4, [&] { (void)gateway->callMemoryRoute({"one"}, {}, "r"); }},
  };
  for (const auto& [route, call] : routes) {
    SCOPED_TRACE(route);
    // The oversized body is still well-formed JSON, so size is the only thing that can make it
    // fail.
    backend.enqueueRoute(route, ScriptedAnswer::text(200, "{\"memory\":\"" + huge + "\"}"));
    const auto started = std::chrono::steady_clock::now();
    const auto e = errorOf<BackendGateway::BackendError>(call);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(e.kind(), BackendGateway::BackendError::Kind::invalidResponse);
    // The message names the limit of the route that was called, so each route reports its own
    // limit.
    EXPECT_EQ(e.message(), "response body exceeds the limit of " +
                               std::to_string(BackendGateway::maxAnswerBytes(route)) + " bytes");
    EXPECT_LT(elapsed, 20s);  // only a bound against hanging; the time is reported below
    std::cout << "route " << route << ": 20 MiB answer refused after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
  }
  // 8 << 20 is 8 MiB. Route 2 may allow at most that, and route 4 exactly that.
  EXPECT_LE(BackendGateway::maxAnswerBytes(2), std::size_t{8} << 20);
  EXPECT_EQ(BackendGateway::maxAnswerBytes(4), std::size_t{8} << 20);
  // An answer within the limit still arrives whole.
  backend.enqueueRoute(2, ScriptedAnswer::text(200, std::string(BackendGateway::maxAnswerBytes(2), 'y')));
  // An answer of exactly maxAnswerBytes is accepted, so the limit includes its last byte.
  EXPECT_EQ(callRoute2().size(), BackendGateway::maxAnswerBytes(2));
}

TEST_F(GatewayLoopback, ErrorAnswersPastTheLimitKeepTheirStatus) {
  const std::size_t limit = BackendGateway::maxAnswerBytes(2);
  // A two-byte character across the limit goes whole: what is kept is still text.
  backend.enqueueRoute(2, ScriptedAnswer::text(503, std::string(limit - 1, 'x') + "\xc3\xa9" + std::string(limit, 'y')));
  const auto e = errorOf<BackendGateway::BackendError>([&] { (void)callRoute2(); });
  ASSERT_EQ(e.kind(), BackendGateway::BackendError::Kind::unexpectedStatus);
  EXPECT_EQ(e.code(), 503);
  // Only limit - 1 bytes are kept: the character's first byte would fit but its second would not,
  // so neither is kept.
  EXPECT_TRUE(e.body() == std::string(limit - 1, 'x')) << e.body().size() << " bytes kept";
  // The description still starts with the kept text, which would be empty if the cut had left a
  // broken character.
  EXPECT_EQ(BackendGateway::describeHTTPFailure(e).substr(0, 12), "HTTP 503: xx");
  // A byte that begins no character was not cut from one: it stays, so the answer is not UTF-8
  // and keeps no body, as it would with that byte anywhere else.
  backend.enqueueRoute(2, ScriptedAnswer::text(503, std::string(limit - 1, 'x') + "\xf8" + std::string(limit, 'y')));
  const auto invalid = errorOf<BackendGateway::BackendError>([&] { (void)callRoute2(); });
  EXPECT_EQ(invalid.code(), 503);
  EXPECT_EQ(invalid.body().size(), 0u);
}

TEST_F(GatewayLoopback, SignInAnswersAreBounded) {
  // 1 << 20 bytes is 1 MiB.
  constexpr std::size_t kBound = std::size_t{1} << 20;
  // A sign-up answer that never ends: twice the bound, then nothing more, the connection open.
  ScriptedAnswer endless = ScriptedAnswer::text(200, "");
  // Eight chunks of 256 KiB make 2 MiB, twice the bound. stall keeps the connection open, so only
  // the bound can end the read.
  for (int i = 0; i < 8; ++i) endless.chunks.push_back(ScriptedChunk{std::string(kBound / 4, ' ')});
  endless.stall = true;
  backend.enqueueAuth("signup", endless);
  const auto runaway = errorOf<AnonymousSignIn::AuthError>([&] { (void)signIn->signUpAnonymously(); });
  // A 200 answer cut off at the bound is reported as invalidResponse rather than parsed as a
  // session.
  EXPECT_EQ(runaway.kind(), AnonymousSignIn::AuthError::Kind::invalidResponse);

  // An error answer past the bound keeps its status, with the body up to the bound.
  backend.enqueueAuth("signup", ScriptedAnswer::text(503, std::string(3 * kBound, 'z')));
  const auto busy = errorOf<AnonymousSignIn::AuthError>([&] { (void)signIn->signUpAnonymously(); });
  ASSERT_EQ(busy.kind(), AnonymousSignIn::AuthError::Kind::httpStatus);
  EXPECT_EQ(busy.code(), 503);
  // The answer sends 3 MiB and exactly 1 MiB is kept.
  EXPECT_TRUE(busy.body() == std::string(kBound, 'z')) << busy.body().size() << " bytes kept";

  // A session answer within the bound still signs in.
  backend.enqueueAuth("signup", ScriptedAnswer::text(200, session("2", kStart + 3600)));
  // Earlier failed sign-ups do not stop the next one from succeeding.
  EXPECT_EQ(signIn->signUpAnonymously().access_token, "access-2");
}

// A directory at the path of the defaults file makes every save fail. The identifier generated in
// memory must still be reused, so all three calls share one id, and the failure is logged once
// rather than once per call.
TEST(GatewayLoopbackSettings, ADirectoryInPlaceOfTheSettingsFileGivesOneDeviceIDPerProcess) {
  char pattern[] = "/tmp/kestrune-settings-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::filesystem::path file = folder / "kestrune" / "defaults.json";
  // Creating directories on the file path itself turns defaults.json into a directory.
  std::filesystem::create_directories(file);
  std::vector<std::string> lines;
  {
    FakeBackend backend;
    backend.setPublishableKey("pk-test");
    backend.setRepeatLast(2, true);
    backend.enqueueRoute(2, ScriptedAnswer::text(200, "ok"));
    backend.start();
    const BackendSettings settings{backend.baseURL(), "pk-test", ""};
    const auto client = http::createCurlClient();
    const auto defaults = createFileUserDefaults(file, [&](std::string_view line) { lines.emplace_back(line); });
    DeviceIdentity identity(*defaults, [](LogChannel, std::string) {});
    AnonymousSignIn signIn(settings, *client, Clock::system());
    BackendGateway gateway(settings, *client, signIn, identity);
    for (int i = 0; i < 3; ++i) (void)gateway.callGateRoute("ctx", "msg");

    std::set<std::string> ids;
    for (const auto& call : backend.requestsTo("module00")) {
      // A body that does not parse yields an empty Value here instead of an exception from
      // dereferencing.
      ids.insert(json::parse(call.body).value_or(json::Value())["payload"]["md"]["di"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(backend.requestsTo("module00").size(), 3u);
  }
  // The directory is left in place: the defaults never replace it with a file.
  EXPECT_TRUE(std::filesystem::is_directory(file));
  const auto saying = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("cannot be saved") != std::string::npos;
  });
  EXPECT_EQ(saying, 1) << ::testing::PrintToString(lines);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kestrune
