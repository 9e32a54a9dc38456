#pragma once

// A loopback stand-in for the hosted backend: anonymous sign-up and refresh, and the gateway
// function with routes 1-6. Every answer comes from a script: per-route queues of answers (any
// status, whole or chunked bodies, server-sent events with delays, stalls, abrupt closes, bytes
// that are not UTF-8). Every request is recorded for assertions. Runs in-process in tests and
// behind tools/kestrune-fake-backend for end-to-end runs.
//
// Without a scripted answer, sign-up and refresh issue a fresh session (tokens "access-N" and
// "refresh-N", "expires_at" = now + the session lifetime) and a gateway route answers 500.
// Gateway calls must carry an access token this server issued, else they get 401; when a
// publishable key is set, every call must carry it as "apikey", else 401.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "foundation/json.h"


namespace kestrune::testing {

struct ScriptedChunk {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before the chunk is sent
};

struct ScriptedAnswer {
  int status = 200;
  std::string contentType = "application/json";
  // The whole body, unless chunks are given.
  std::string body;
  // A chunked body, each chunk sent after its delay.
  std::vector<ScriptedChunk> chunks;
  // Wait before the answer's head is sent (a stall before the head when long).
  std::chrono::milliseconds headDelay{0};
  // After the body's chunks: send nothing more and never finish the body.
  bool stall = false;
  // After the body's chunks: drop the connection in the middle of the body.
  bool closeAbruptly = false;

  static ScriptedAnswer text(int status, std::string body, std::string contentType = "application/json");
  // Server-sent events: "data: <payload>\n\n" for each payload, each after the delay.
  static ScriptedAnswer events(const std::vector<std::string>& payloads, std::chrono::milliseconds delay = {});

  // One answer of the script format (see tools/kestrune-fake-backend.cpp). Throws
  // std::invalid_argument for a malformed answer.
  static ScriptedAnswer fromJSON(const json::Value& value);
};

struct RecordedRequest {
  std::string path;   // "/auth/v1/signup", "/auth/v1/token", "/functions/v1/module00", ...
  std::string query;  // "grant_type=refresh_token" (decoded parameters joined as name=value&...)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<int> routeID;  // gateway calls whose envelope names a route

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // Listens on 127.0.0.1 (port 0: any free port). Throws std::runtime_error when it cannot.
  void start(int port = 0);
  // Ends stalls and delays at once and stops listening. Also done by the destructor.
  void stop();
  int port() const { return port_; }
  std::string baseURL() const;

  void setPublishableKey(std::string key);
  void setSessionLifetime(double seconds);
  // The time source of "expires_at" (seconds since 1970); the wall clock by default.
  void setClock(std::function<double()> secondsSince1970);

  // pathComponent: "signup" or "token".
  void enqueueAuth(const std::string& pathComponent, ScriptedAnswer answer);
  void enqueueRoute(int route, ScriptedAnswer answer);
  // When a route's queue runs dry, its last answer is given again.
  void setRepeatLast(int route, bool repeat);

  // Applies a whole script (see tools/kestrune-fake-backend.cpp). Throws std::invalid_argument.
  void loadScript(const json::Value& script);

  std::vector<RecordedRequest> requests() const;
  // Requests whose path ends with the suffix ("signup", "token", "module00").
  std::vector<RecordedRequest> requestsTo(std::string_view pathSuffix) const;
  // Waits until at least n requests have arrived (all paths); false on time-out.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Route {
    std::deque<ScriptedAnswer> queue;
    std::optional<ScriptedAnswer> last;
    bool repeatLast = false;
  };

  void handleAuth(const std::string& pathComponent, const httplib::Request& request, httplib::Response& response);
  void handleGateway(const httplib::Request& request, httplib::Response& response);
  void record(RecordedRequest request);
  std::optional<ScriptedAnswer> nextAnswer(Route& route);
  ScriptedAnswer issueSession();
  void registerTokens(const ScriptedAnswer& answer);
  void send(const ScriptedAnswer& answer, httplib::Response& response);
  // Sleeps unless the server stops first; returns false when it stopped.
  bool pause(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::string publishableKey_;
  double sessionLifetime_ = 3600;
  std::function<double()> now_;
  std::map<std::string, Route> auth_;
  std::map<int, Route> routes_;
  std::set<std::string> accessTokens_;
  std::set<std::string> refreshTokens_;
  int issued_ = 0;
  std::vector<RecordedRequest> requests_;
};

}  // namespace kestrune::testing
