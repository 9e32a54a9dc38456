/*
 * Keeps one anonymous backend session: validAccessToken hands out the cached session while more
 * than 90 s of it are left, else refreshes it, else signs up anew. Sign-up and refresh both go
 * through startOrJoin, which keeps at most one call in a shared slot guarded by mutex_ and runs it
 * on worker_; each caller that starts or joins a call then blocks in await on that flight's own
 * mutex and condition variable. The worker stores a successful session in cachedSession_ before it
 * empties the slot and publishes the result, so a caller that arrives after the slot is cleared
 * finds the new session.
 */
#include "backend/sign_in.h"

#include "backend/decoding.h"
#include "backend/http/capped_answer.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// Keeps letters, digits and - . _ ~ as they are and escapes every other byte as % with two
// upper-case hex digits, one escape per byte, so a multi-byte UTF-8 character gives several; "a b"
// becomes "a%20b".
std::string percentEncoded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first, then low nibble: byte 0x2F gives '2' then 'F'.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A session answer is a few kilobytes; one far longer (or one that never ends) is not a session,
// and is not read past this.
constexpr std::size_t kMaxSessionAnswerBytes = std::size_t{1} << 20;

// Fractional seconds since the clock's epoch, the scale on which isFresh compares expires_at.
double secondsSince1970(SystemTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// A body for a diagnostic text: the answer as UTF-8, or nothing when it is not UTF-8.
std::string utf8OrEmpty(const std::string& bytes) { return text::isValidUTF8(bytes) ? bytes : std::string(); }

}  // namespace

// ---- the session record ----

SignInSession SignInSession::decode(std::string_view body) {
  // Throws if the body is not a JSON object or any of the five keys is missing or mistyped; empty
  // tokens pass here and are rejected in decodeSessionResponse.
  const json::Value object = decoding::topLevelObject(body);
  SignInSession r;
  r.access_token = decoding::requireString(object, "access_token");
  r.token_type = decoding::requireString(object, "token_type");
  r.refresh_token = decoding::requireString(object, "refresh_token");
  r.expires_in = decoding::requireDouble(object, "expires_in");
  r.expires_at = decoding::requireDouble(object, "expires_at");
  return r;
}

// Writes the same five keys, under the same names, that decode requires.
json::Value SignInSession::toJSON() const {
  return json::Value{{"access_token", access_token},
                     {"token_type", token_type},
                     {"refresh_token", refresh_token},
                     {"expires_in", expires_in},
                     {"expires_at", expires_at}};
}

// ---- errors ----

AnonymousSignIn::AuthError::AuthError(Kind kind, long code, std::string body)
    : std::runtime_error([&] {
        // The message is built before the base class is constructed, from the kind alone and, for
        // httpStatus, from the code and the body text as well.
        switch (kind) {
          case Kind::httpStatus: return "Supabase auth failed with status " + numbers::integerText(static_cast<long long>(code)) + ": " + body;
          case Kind::invalidResponse: return std::string("Supabase auth response was invalid.");
          case Kind::invalidPayload: return std::string("Supabase auth payload was invalid.");
        }
        // Reached only for a value outside the three enumerators, which leaves the message empty.
        return std::string();
      }()),
      kind_(kind),
      code_(code),
      body_(std::move(body)) {}

AnonymousSignIn::AuthError AnonymousSignIn::AuthError::httpStatus(long code, std::string body) {
  return AuthError(Kind::httpStatus, code, std::move(body));
}
// Kinds without a status carry code 0 and an empty body.
AnonymousSignIn::AuthError AnonymousSignIn::AuthError::invalidResponse() { return AuthError(Kind::invalidResponse, 0, {}); }
AnonymousSignIn::AuthError AnonymousSignIn::AuthError::invalidPayload() { return AuthError(Kind::invalidPayload, 0, {}); }

// Names the kind as Module08.AuthError.<kind>; only httpStatus adds its code and the quoted body.
std::string AnonymousSignIn::AuthError::debugDescription() const {
  switch (kind_) {
    case Kind::httpStatus:
      return "Module08.AuthError.httpStatus(code: " + numbers::integerText(static_cast<long long>(code_)) + ", body: \"" +
             body_ + "\")";
    case Kind::invalidResponse: return "Module08.AuthError.invalidResponse";
    case Kind::invalidPayload: return "Module08.AuthError.invalidPayload";
  }
  return "Module08.AuthError";
}

// ---- the shared in-flight call ----

struct AnonymousSignIn::Flight {
  // Guards the three result fields below; it is separate from the instance's mutex_, so waiters
  // and the worker's publishing step do not contend with startOrJoin.
  std::mutex mutex;
  // Notified once, after finished is set; await waits on it with the caller's stop token.
  std::condition_variable_any done;
  bool finished = false;
  // Once finished is true, exactly one of record and error is set: record when the call returned,
  // error when it threw.
  std::optional<SignInSession> record;
  std::exception_ptr error;
};

AnonymousSignIn::AnonymousSignIn(BackendSettings settings, http::Client& client, const Clock& clock, Options options)
    : settings_(std::move(settings)), client_(client), clock_(clock), options_(options) {}

AnonymousSignIn::~AnonymousSignIn() = default;

AnonymousSignIn& AnonymousSignIn::shared() {
  // Never destroyed: a sign-in thread may still be running while the process exits.
  static AnonymousSignIn* instance = new AnonymousSignIn(BackendSettings::current(), http::backendClient(), Clock::system());
  return *instance;
}

// Sign-up posts to the signup path with no query and an empty JSON object as its body.
AnonymousSignIn::AuthCall AnonymousSignIn::signUpCall() { return AuthCall{"signup", {}, json::write(json::Value::object())}; }

AnonymousSignIn::AuthCall AnonymousSignIn::refreshCall(const std::string& refreshToken) {
  // Refresh posts to the token path with grant_type=refresh_token in the query and the refresh
  // token in the body.
  return AuthCall{"token", {{"grant_type", "refresh_token"}}, json::write(json::Value{{"refresh_token", refreshToken}})};
}

// Returns the flight already in the slot whatever its kind, so a caller asking for a refresh may
// receive a sign-up's session and the reverse; only an empty slot starts a worker with this call.
// The lock must hold mutex_ on entry and holds it again on return, but it may be released in
// between.
std::shared_ptr<AnonymousSignIn::Flight> AnonymousSignIn::startOrJoin(std::unique_lock<std::mutex>& lock, AuthCall call) {
  if (inFlightSessionTask_) return inFlightSessionTask_;
  auto flight = std::make_shared<Flight>();
  inFlightSessionTask_ = flight;
  // The previous call's thread has left the shared state (the slot was empty); it is joined
  // after the lock is released.
  std::jthread previous = std::move(worker_);
  // The worker holds the flight by shared pointer, so the flight outlives its slot for the callers
  // still waiting on it.
  worker_ = std::jthread([this, flight, call = std::move(call)](std::stop_token stop) {
    std::optional<SignInSession> record;
    std::exception_ptr error;
    try {
      record = makeAuthRequest(settings_, client_, call.pathComponent, call.query, call.body, options_.timeout, stop);
    } catch (...) {
      error = std::current_exception();
    }
    {
      // The session is stored before the slot is cleared, under mutex_, so a caller that then
      // finds the slot empty sees it; a failed call leaves the cached session unchanged, and the
      // slot is cleared only while it still holds this flight.
      std::lock_guard state(mutex_);
      if (record) cachedSession_ = record;
      if (inFlightSessionTask_ == flight) inFlightSessionTask_.reset();
    }
    {
      // Results are published under the flight's mutex so a waiter's predicate check cannot miss
      // finished; the notify follows once that lock is released.
      std::lock_guard result(flight->mutex);
      flight->record = std::move(record);
      flight->error = error;
      flight->finished = true;
    }
    flight->done.notify_all();
  });
  // previous is not joinable on the first call. Joining without mutex_ lets other callers use the
  // instance while the previous worker finishes notifying its own flight.
  if (previous.joinable()) {
    lock.unlock();
    previous.join();
    lock.lock();
  }
  return flight;
}

SignInSession AnonymousSignIn::await(const std::shared_ptr<Flight>& flight, std::stop_token stop) {
  std::unique_lock lock(flight->mutex);
  // The stop-token wait returns false only when a stop is requested before finished is set; the
  // flight itself runs on, and other waiters still receive its result.
  if (!flight->done.wait(lock, stop, [&] { return flight->finished; })) {
    throw http::TransportError(http::TransportError::Kind::cancelled, "the wait for sign-in was cancelled");
  }
  if (flight->error) std::rethrow_exception(flight->error);
  // With no error the worker stored a record, so the dereference has a value.
  return *flight->record;
}

// mutex_ is held only to start or join; the wait runs without it so that other callers can join
// meanwhile.
SignInSession AnonymousSignIn::signUpAnonymously(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  auto flight = startOrJoin(lock, signUpCall());
  lock.unlock();
  return await(flight, stop);
}

// When any call is already in flight, it is joined and this refresh token is never sent.
SignInSession AnonymousSignIn::refreshSession(const std::string& refreshToken, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  auto flight = startOrJoin(lock, refreshCall(refreshToken));
  lock.unlock();
  return await(flight, stop);
}

bool AnonymousSignIn::isFresh(const SignInSession& session) const {
  // With expires_at 1000 and now 905, 95 s are left, which is over 90, so the session is fresh; at
  // now 910 exactly 90 are left and it is refreshed.
  return session.expires_at - secondsSince1970(clock_.now()) > kRefreshMarginSeconds;
}

SignInSession AnonymousSignIn::validAccessToken(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // With no session yet, start or join a sign-up.
  if (!cachedSession_) {
    auto flight = startOrJoin(lock, signUpCall());
    lock.unlock();
    return await(flight, stop);
  }
  if (isFresh(*cachedSession_)) return *cachedSession_;

  // Copied because the lock is released during the wait, and cachedSession_ may change meanwhile.
  const SignInSession stale = *cachedSession_;
  auto refresh = startOrJoin(lock, refreshCall(stale.refresh_token));
  lock.unlock();
  try {
    return await(refresh, stop);
  } catch (...) {
    // Once this caller's stop is requested, its failure, a cancelled wait included, is thrown; any
    // other refresh failure falls through to a new sign-up.
    if (stop.stop_requested()) throw;
  }
  if (options_.afterFailedRefresh) options_.afterFailedRefresh();
  // The refresh failed (its error is dropped). Drop the session only if it is still the one
  // that was refreshed: another caller may have signed up meanwhile, and its session is kept
  // and used rather than replaced by one more sign-up.
  lock.lock();
  if (cachedSession_ && *cachedSession_ == stale) cachedSession_.reset();
  if (cachedSession_ && isFresh(*cachedSession_)) return *cachedSession_;
  // Otherwise sign up, joining any call already in flight.
  auto signUp = startOrJoin(lock, signUpCall());
  lock.unlock();
  return await(signUp, stop);
}

std::string AnonymousSignIn::authorizationHeaderValue(std::stop_token stop) {
  // The scheme is always Bearer; the session's token_type is not used.
  return "Bearer " + validAccessToken(std::move(stop)).access_token;
}

std::optional<std::string> AnonymousSignIn::bootstrap(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    // The flag is set before the attempt and never cleared, so a failed bootstrap is not repeated
    // by later calls; sessions then come from validAccessToken on demand.
    if (didBootstrapThisLaunch_) return std::nullopt;
    didBootstrapThisLaunch_ = true;
  }
  try {
    (void)validAccessToken(std::move(stop));
    return "[" + timestampString(clock_.now()) + "] SUPABASE_AUTH_BOOTSTRAP_DONE";
  } catch (const std::exception& e) {
    return "[" + timestampString(clock_.now()) + "] SUPABASE_AUTH_BOOTSTRAP_FAILED localized=" +
           cleanLogMessage(localizedDescription(e)) + " reflected=" + cleanLogMessage(reflectedDescription(e));
  } catch (...) {
    // An exception not derived from std::exception has no description to log.
    return "[" + timestampString(clock_.now()) +
           "] SUPABASE_AUTH_BOOTSTRAP_FAILED localized=unknown error reflected=unknown error";
  }
}

// ---- one sign-in call ----

SignInSession AnonymousSignIn::makeAuthRequest(const BackendSettings& settings, http::Client& client,
                                                        const std::string& pathComponent,
                                                        const std::vector<std::pair<std::string, std::string>>& query,
                                                        const std::string& body, std::chrono::milliseconds timeout,
                                                        std::stop_token stop) {
  http::Request request;
  // Query pairs are percent-encoded on both sides and joined with &, as in
  // token?grant_type=refresh_token.
  request.url = appendingPathComponent(settings.authBaseURL(), pathComponent);
  if (!query.empty()) {
    request.url += '?';
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (i > 0) request.url += '&';
      request.url += percentEncoded(query[i].first) + "=" + percentEncoded(query[i].second);
    }
  }
  // A URL that does not parse is reported as invalidResponse before anything is sent.
  if (!http::isParsableURL(request.url)) throw AuthError::invalidResponse();
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"apikey", settings.publishableKey},
                     {"Authorization", "Bearer " + settings.publishableKey}};
  request.body = body;
  request.idleTimeout = timeout;
  http::Response response;
  try {
    response = http::postCapped(client, request, kMaxSessionAnswerBytes, std::move(stop));
  } catch (const http::BodyLimitExceeded&) {
    throw AuthError::invalidResponse();
  }
  return decodeSessionResponse(response);
}

SignInSession AnonymousSignIn::decodeSessionResponse(const http::Response& response) {
  // A status of zero or below is reported as invalidResponse rather than as a status.
  if (response.status <= 0) throw AuthError::invalidResponse();
  // The unsigned cast accepts only 200 to 299: status 299 gives 99 and passes, 300 gives 100, and
  // 199 gives -1, which wraps to a huge value; both fail.
  if (static_cast<unsigned long>(response.status - 200) > 99) {
    throw AuthError::httpStatus(response.status, utf8OrEmpty(response.body));
  }
  SignInSession record = SignInSession::decode(response.body);
  // Both tokens must be non-empty: the access token becomes the bearer value and the refresh token
  // renews the session.
  if (record.access_token.empty() || record.refresh_token.empty()) throw AuthError::invalidPayload();
  return record;
}

}  // namespace kestrune
