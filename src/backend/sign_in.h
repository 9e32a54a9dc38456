#pragma once

// Anonymous sign-in to the backend: one session in memory, created on first use, refreshed
// shortly before it expires, handed out as the bearer value of every gateway request. Nothing of
// the session is ever written to disk or to a log.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/backend_diagnostics.h"
#include "backend/backend_settings.h"
#include "backend/http/http_client.h"
#include "foundation/clock.h"
#include "foundation/json.h"

namespace kestrune {

struct SignInSession {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  double expires_in = 0;  // kept, not used
  double expires_at = 0;  // seconds since 1970-01-01 00:00 UTC; drives the refresh rule

  bool operator==(const SignInSession&) const = default;

  // Throws DecodingError: every key is required, the tokens must be strings, the times numbers.
  static SignInSession decode(std::string_view body);
  json::Value toJSON() const;
};

struct AnonymousSignInOptions {
  // Idle time-out of the sign-in calls.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Test seam: runs on a caller's thread when its refresh has failed, before the session is
  // dropped. Lets a test hold one caller back while another signs up.
  std::function<void()> afterFailedRefresh;
};

class AnonymousSignIn {
 public:
  class AuthError : public std::runtime_error {
   public:
    enum class Kind { httpStatus, invalidResponse, invalidPayload };
    static AuthError httpStatus(long code, std::string body);
    static AuthError invalidResponse();
    static AuthError invalidPayload();
    Kind kind() const { return kind_; }
    long code() const { return code_; }
    const std::string& body() const { return body_; }
    std::string description() const { return what(); }
    std::string debugDescription() const;

   private:
    AuthError(Kind kind, long code, std::string body);
    Kind kind_;
    long code_;
    std::string body_;
  };

  using Options = AnonymousSignInOptions;

  // A session is refreshed when it has this long or less left.
  static constexpr double kRefreshMarginSeconds = 90.0;

  AnonymousSignIn(BackendSettings settings, http::Client& client, const Clock& clock, Options options = {});
  ~AnonymousSignIn();
  AnonymousSignIn(const AnonymousSignIn&) = delete;
  AnonymousSignIn& operator=(const AnonymousSignIn&) = delete;

  // The process-wide instance over the current settings and the backend client.
  static AnonymousSignIn& shared();

  // Once per process: makes sure a session exists and returns the one diagnostic message about
  // it (channel s), which the caller writes on the main thread. Never throws; later calls return
  // nothing at once.
  std::optional<std::string> bootstrap(std::stop_token stop = {});

  // "Bearer " + the access token of validAccessToken.
  std::string authorizationHeaderValue(std::stop_token stop = {});

  // A session valid for more than 90 s: the cached one, a refreshed one, or a new one.
  SignInSession validAccessToken(std::stop_token stop = {});

  // Sign-up and refresh share one in-flight slot: a caller that finds a request of either kind
  // running waits for that request's result instead of sending its own. A stop request ends
  // only this caller's wait; the request itself goes on for the others.
  SignInSession signUpAnonymously(std::stop_token stop = {});
  SignInSession refreshSession(const std::string& refreshToken, std::stop_token stop = {});

  // One sign-in call: POST authBaseURL/pathComponent[?query] with the publishable key as
  // "apikey" and as bearer. Transport and decoding errors pass through unchanged. The answer is
  // read up to a bound: an accepted answer past it ends the transfer as invalidResponse, an error
  // answer keeps its status with the body up to the bound.
  static SignInSession makeAuthRequest(const BackendSettings& settings, http::Client& client,
                                                       const std::string& pathComponent,
                                                       const std::vector<std::pair<std::string, std::string>>& query,
                                                       const std::string& body, std::chrono::milliseconds timeout,
                                                       std::stop_token stop);
  static SignInSession decodeSessionResponse(const http::Response& response);

 private:
  struct Flight;
  struct AuthCall {
    std::string pathComponent;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
  };

  std::shared_ptr<Flight> startOrJoin(std::unique_lock<std::mutex>& lock, AuthCall call);
  static SignInSession await(const std::shared_ptr<Flight>& flight, std::stop_token stop);
  bool isFresh(const SignInSession& session) const;
  static AuthCall signUpCall();
  static AuthCall refreshCall(const std::string& refreshToken);

  const BackendSettings settings_;
  http::Client& client_;
  const Clock& clock_;
  const Options options_;

  std::mutex mutex_;
  std::optional<SignInSession> cachedSession_;
  std::shared_ptr<Flight> inFlightSessionTask_;
  bool didBootstrapThisLaunch_ = false;
  // The thread of the latest sign-in call; declared last so that it is joined first.
  std::jthread worker_;
};

}  // namespace kestrune
