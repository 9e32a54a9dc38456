/*
 * Tests the anonymous sign-in client against a fake HTTP client and a fake clock. The tests cover
 * decoding session responses, the requests and headers sent for sign-up and refresh, and
 * refreshing a session close to expiry. They also cover callers that share one failing refresh,
 * which error surfaces when refresh and sign-up both fail, one-time bootstrap logging, and
 * cancelling one caller's wait. Every handler routes by URL: a URL containing "/token" is a
 * refresh and anything else is a sign-up. Each test therefore scripts both paths from one lambda.
 */
#include "backend/sign_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "backend/decoding.h"
#include "support/fake_http_client.h"

namespace kestrune {
namespace {

using testing::FakeHttpClient;

// Bodies state expiry as an offset from this instant: kStart + 50 leaves 50 s of validity while
// the fake clock has not been advanced.
constexpr double kStart = 1'800'000'000;  // whole seconds keep the time arithmetic exact


// The suffix n tags every token so a test can tell which response a token came from; "2" yields
// "access-2" and "refresh-2". An empty refresh argument falls back to "refresh-" + n. expires_in
// is always 3600, so the refresh decisions seen in these tests follow expires_at.
std::string sessionBody(const std::string& n, double expiresAt, std::string refresh = "") {
  return json::write(json::Value{{"access_token", "access-" + n},
                                 {"token_type", "bearer"},
                                 {"refresh_token", refresh.empty() ? "refresh-" + n : refresh},
                                 {"expires_in", 3600},
                                 {"expires_at", expiresAt}});
}

// The fake client answers every request, so this base URL only appears as the prefix of the
// recorded request URLs.
BackendSettings settings() { return BackendSettings{"http://127.0.0.1:9", "publishable-key", ""}; }

class AnonymousSignInTest : public ::testing::Test {
 protected:
  // The fake clock starts at kStart, so each expiresAt written as kStart + k leaves exactly k
  // seconds.
  AnonymousSignInTest() { clock.setNow(SystemTime(std::chrono::seconds(static_cast<long long>(kStart)))); }
  FakeClock clock;
  FakeHttpClient client;
};

TEST_F(AnonymousSignInTest, DecodeSessionResponse) {
  struct Case {
    long status;
    std::string body;
    std::string expected;  // description of the error, or "" for success
  };
  // The cases show that statuses 200 through 299 succeed while 199 and 300 fail with the body
  // quoted after the colon. The 400 case's body is quoted as nothing. A payload with an empty
  // refresh_token or an empty access_token decodes as JSON but is rejected as invalid.
  const Case cases[] = {
      {200, sessionBody("1", kStart + 10), ""},
      {299, sessionBody("1", kStart + 10), ""},
      {401, "", "Supabase auth failed with status 401: "},
      {400, std::string("\xff\xfe", 2), "Supabase auth failed with status 400: "},
      {199, "busy", "Supabase auth failed with status 199: busy"},
      {300, "moved", "Supabase auth failed with status 300: moved"},
      {200, R"({"access_token":"a","token_type":"b","refresh_token":"","expires_in":1,"expires_at":2})",
       "Supabase auth payload was invalid."},
      {200, R"({"access_token":"","token_type":"b","refresh_token":"r","expires_in":1,"expires_at":2})",
       "Supabase auth payload was invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.expected.empty()) {
      EXPECT_NO_THROW(AnonymousSignIn::decodeSessionResponse({c.status, c.body}));
    } else {
      // A case that expects an error must throw AuthError; if no exception is thrown, ADD_FAILURE
      // marks the case instead of letting the loop go on silently.
      try {
        AnonymousSignIn::decodeSessionResponse({c.status, c.body});
        ADD_FAILURE() << "no error";
      } catch (const AnonymousSignIn::AuthError& e) {
        EXPECT_EQ(e.description(), c.expected);
      }
    }
  }
}

// Malformed JSON surfaces as the decoder's DecodingError, not as AuthError, carrying a kind and
// the coding path of the offending key. The path is empty when the failure is at the root, as with
// truncated text, an array or an empty body.
TEST_F(AnonymousSignInTest, DecodingFailuresAreTheDecodersAndNeverQuoteTheAnswer) {
  struct Case {
    std::string body;
    DecodingError::Kind kind;
    std::string path;
  };
  const Case cases[] = {
      {R"({"access_token":"secret-a","token_type":"b","refresh_token":"secret-r","expires_at":2})",
       DecodingError::Kind::keyNotFound, "expires_in"},
      {R"({"access_token":"secret-a","token_type":"b","refresh_token":"secret-r","expires_in":"1","expires_at":2})",
       DecodingError::Kind::typeMismatch, "expires_in"},
      {R"({"access_token":null,"token_type":"b","refresh_token":"secret-r","expires_in":1,"expires_at":2})",
       DecodingError::Kind::valueNotFound, "access_token"},
      {R"({"access_token":"secret-a)", DecodingError::Kind::dataCorrupted, ""},
      {R"(["secret-a"])", DecodingError::Kind::typeMismatch, ""},
      {"", DecodingError::Kind::dataCorrupted, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      AnonymousSignIn::decodeSessionResponse({200, c.body});
      ADD_FAILURE() << "no error";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.codingPath(), c.path);
      // Both the debug description and what() are searched, because the bodies put "secret" inside
      // token values that must never be echoed.
      EXPECT_EQ(e.debugDescription().find("secret"), std::string::npos) << e.debugDescription();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
  }
}

TEST_F(AnonymousSignInTest, AuthRequestsCarryThePublishableKeyNeverAToken) {
  client.setHandler([&](const http::Request& r) -> http::Response {
    if (r.url.find("/token") != std::string::npos) return {200, sessionBody("2", kStart + 3600)};
    return {200, sessionBody("1", kStart + 50)};
  });
  // Construction sends nothing: the two recorded requests both come from the two header calls
  // below.
  AnonymousSignIn m(settings(), client, clock);
  EXPECT_EQ(m.authorizationHeaderValue(), "Bearer access-1");
  EXPECT_EQ(m.authorizationHeaderValue(), "Bearer access-2");  // 50 s left: refreshed

  const auto requests = client.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "http://127.0.0.1:9/auth/v1/signup");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].url, "http://127.0.0.1:9/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(requests[1].body, R"({"refresh_token":"refresh-1"})");
  // EXPECT_EQ on the vector checks the header order as well as the values. Both sign-up and
  // refresh send the publishable key twice and no session token.
  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"},
                                                                    {"Accept", "application/json"},
                                                                    {"apikey", "publishable-key"},
                                                                    {"Authorization", "Bearer publishable-key"}};
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers, headers);
    EXPECT_EQ(r.idleTimeout, std::chrono::seconds(30));
  }
}

// Two callers wait on one failing refresh. The first to see the failure signs up; the other,
// seeing the failure only afterwards, must keep that new session instead of dropping it and
// signing up once more.
TEST_F(AnonymousSignInTest, LateRefreshFailureKeepsTheSessionAnotherCallerCreated) {
  std::mutex gate;
  std::condition_variable changed;
  bool refreshStarted = false;
  bool releaseRefresh = false;
  int failuresSeen = 0;
  int callersDone = 0;
  int callersStarted = 0;
  std::atomic<int> signups{0};
  // A refresh blocks until the main thread sets releaseRefresh, then fails with 400. Sign-up n
  // expires at kStart + 100 + 3600·(n − 1): session 1 has 100 s and session 2 has 3700 s.
  client.setHandler([&](const http::Request& r) -> http::Response {
    if (r.url.find("/token") != std::string::npos) {
      std::unique_lock lock(gate);
      refreshStarted = true;
      changed.notify_all();
      changed.wait(lock, [&] { return releaseRefresh; });
      return {400, R"({"error":"invalid_grant"})"};
    }
    const int n = ++signups;
    return {200, sessionBody(std::to_string(n), kStart + 100 + 3600 * (n - 1))};
  });
  AnonymousSignIn::Options options;
  // The second caller to observe the failed refresh is held until one caller has finished. This
  // forces the order where one caller has already signed up before the other handles the same
  // failure.
  options.afterFailedRefresh = [&] {
    std::unique_lock lock(gate);
    if (++failuresSeen == 2) changed.wait(lock, [&] { return callersDone == 1; });
  };
  AnonymousSignIn m(settings(), client, clock, options);
  EXPECT_EQ(m.validAccessToken().access_token, "access-1");
  clock.advance(std::chrono::seconds(20));  // 80 s left: the next use refreshes

  std::string tokens[2];
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      {
        std::lock_guard lock(gate);
        ++callersStarted;
        changed.notify_all();
      }
      tokens[i] = m.validAccessToken().access_token;
      std::lock_guard lock(gate);
      ++callersDone;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(gate);
    // Releasing early could let the first caller finish before the second joins the refresh, so
    // the main thread waits until both threads run and the refresh is in flight.
    changed.wait(lock, [&] { return refreshStarted && callersStarted == 2; });
  }
  // Both callers reach the refresh (nothing outside shows the second one waiting there; a second is
  // far more than it takes, also on a busy machine).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  {
    std::lock_guard lock(gate);
    releaseRefresh = true;
  }
  changed.notify_all();
  for (auto& t : callers) t.join();

  // One refresh request but two observed failures shows both callers shared that refresh. Two
  // sign-ups means the initial one plus exactly one replacement, and both callers returned its
  // token.
  EXPECT_EQ(failuresSeen, 2);
  EXPECT_EQ(signups.load(), 2);
  EXPECT_EQ(client.countTo("/token"), 1u);
  EXPECT_EQ(tokens[0], "access-2");
  EXPECT_EQ(tokens[1], "access-2");
}

TEST_F(AnonymousSignInTest, FailedRefreshThenFailedSignUpSurfacesTheSignUpError) {
  int signups = 0;
  client.setHandler([&](const http::Request& r) -> http::Response {
    if (r.url.find("/token") != std::string::npos) return {400, "refresh refused"};
    // The first sign-up lives only 10 s, so the next validAccessToken refreshes, which is refused,
    // and then signs up again, which fails with 503.
    if (++signups == 1) return {200, sessionBody("1", kStart + 10)};
    return {503, "signup refused"};
  });
  AnonymousSignIn m(settings(), client, clock);
  (void)m.signUpAnonymously();
  try {
    (void)m.validAccessToken();
    ADD_FAILURE() << "no error";
  } catch (const AnonymousSignIn::AuthError& e) {
    // The error reported is the second sign-up's, not the refused refresh's.
    EXPECT_EQ(e.description(), "Supabase auth failed with status 503: signup refused");
  }
}

TEST_F(AnonymousSignInTest, InvalidPayloadLeavesTheCachedSessionUnchanged) {
  client.setHandler([&](const http::Request&) -> http::Response { return {200, sessionBody("1", kStart + 1000)}; });
  AnonymousSignIn m(settings(), client, clock);
  (void)m.validAccessToken();
  client.setHandler([&](const http::Request&) -> http::Response {
    return {200, R"({"access_token":"x","token_type":"b","refresh_token":"","expires_in":1,"expires_at":2})"};
  });
  // The invalid payload is rejected after the request, so the cached session 1 from the first
  // sign-up must survive.
  EXPECT_THROW((void)m.signUpAnonymously(), AnonymousSignIn::AuthError);
  EXPECT_EQ(m.validAccessToken().access_token, "access-1");
  // Two requests in total: the initial sign-up and the rejected one. The last validAccessToken
  // answered from the cache.
  EXPECT_EQ(client.requests().size(), 2u);
}

TEST_F(AnonymousSignInTest, BootstrapRunsOncePerProcessAndLogsWithoutTokens) {
  client.setHandler([&](const http::Request&) -> http::Response { return {500, "down"}; });
  AnonymousSignIn m(settings(), client, clock);
  // On the same object, a second bootstrap returns nullopt and sends no request, so only the first
  // call produces a log line.
  const std::optional<std::string> failed = m.bootstrap();
  EXPECT_EQ(m.bootstrap(), std::nullopt);
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("] SUPABASE_AUTH_BOOTSTRAP_FAILED localized=Supabase auth failed with status 500: down "
                         "reflected=Module08.AuthError.httpStatus(code: 500, body: \"down\")"),
            std::string::npos)
      << *failed;
  EXPECT_EQ(failed->front(), '[');
  EXPECT_EQ(client.requests().size(), 1u);

  client.setHandler([&](const http::Request&) -> http::Response { return {200, sessionBody("1", kStart + 1000)}; });
  // A new object bootstraps again and logs success without the token's value.
  AnonymousSignIn fresh(settings(), client, clock);
  const std::optional<std::string> done = fresh.bootstrap();
  ASSERT_TRUE(done.has_value());
  EXPECT_NE(done->find("] SUPABASE_AUTH_BOOTSTRAP_DONE"), std::string::npos);
  EXPECT_EQ(done->find("access-1"), std::string::npos);
}

TEST_F(AnonymousSignInTest, StopEndsOnlyThisCallersWait) {
  std::mutex gate;
  std::condition_variable released;
  bool release = false;
  client.setHandler([&](const http::Request&) -> http::Response {
    std::unique_lock lock(gate);
    released.wait(lock, [&] { return release; });
    return {200, sessionBody("1", kStart + 1000)};
  });
  AnonymousSignIn m(settings(), client, clock);
  std::string other;
  // This thread starts the wait for the sign-up, which the handler holds until release is set.
  std::thread waiting([&] { other = m.validAccessToken().access_token; });
  std::stop_source stop;
  // The stopped call must end with a cancelled transport error while the shared sign-up is still
  // blocked.
  std::thread stopped([&] {
    try {
      (void)m.validAccessToken(stop.get_token());
      ADD_FAILURE() << "not stopped";
    } catch (const http::TransportError& e) {
      EXPECT_EQ(e.kind(), http::TransportError::Kind::cancelled);
    }
  });
  stop.request_stop();
  stopped.join();
  {
    std::lock_guard lock(gate);
    release = true;
  }
  released.notify_all();
  waiting.join();
  EXPECT_EQ(other, "access-1");
  // Stopping one caller does not abort the sign-up in flight: the other caller still gets access-1
  // from the single request.
  EXPECT_EQ(client.requests().size(), 1u);
}

}  // namespace
}  // namespace kestrune
