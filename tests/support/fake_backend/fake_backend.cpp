#include "fake_backend.h"

#include <stdexcept>

#include "foundation/numbers.h"

namespace kestrune::testing {
namespace {

// Only A to Z are folded; other bytes, including those of multi-byte characters, pass through
// unchanged.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Spaces are skipped and every two digits make one byte, high digit first: "0f" gives one byte of
// value 15, and "0 f" gives the same.
std::string hexDecoded(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ') continue;
    else throw std::invalid_argument("hex text holds a character that is not a hex digit");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  // A lone leftover digit is an error, not a half byte.
  if (high >= 0) throw std::invalid_argument("hex text has an odd number of digits");
  return out;
}

// A missing key means no delay; a present key that is not a number throws.
std::chrono::milliseconds millisecondsMember(const json::Value& v, const char* key) {
  const auto it = v.find(key);
  if (it == v.end()) return std::chrono::milliseconds(0);
  if (!it->is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
  return std::chrono::milliseconds(it->get<long long>());
}

// A body piece of the script: "text" (or a plain string), "hex", or "json" (written compactly).
std::string bytesOf(const json::Value& v) {
  // When an object holds more than one of the keys, "text" wins over "hex" and "hex" over "json";
  // an object with none of them gives no bytes.
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_object()) throw std::invalid_argument("a body piece must be a string or an object");
  if (v.contains("text")) return v.at("text").get<std::string>();
  if (v.contains("hex")) return hexDecoded(v.at("hex").get<std::string>());
  if (v.contains("json")) return json::write(v.at("json"));
  return {};
}

json::Value errorBody(std::string_view message) { return json::Value{{"error", std::string(message)}}; }

}  // namespace

// ---- answers ----

ScriptedAnswer ScriptedAnswer::text(int status, std::string body, std::string contentType) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

ScriptedAnswer ScriptedAnswer::events(const std::vector<std::string>& payloads, std::chrono::milliseconds delay) {
  ScriptedAnswer a;
  a.contentType = "text/event-stream";
  for (const auto& p : payloads) a.chunks.push_back({"data: " + p + "\n\n", delay});
  return a;
}

ScriptedAnswer ScriptedAnswer::fromJSON(const json::Value& v) {
  if (!v.is_object()) throw std::invalid_argument("an answer must be an object");
  try {
    ScriptedAnswer a;
    // Defaults are status 200 and a JSON content type.
    a.status = v.value("status", 200);
    a.contentType = v.value("contentType", std::string("application/json"));
    if (v.contains("body")) a.body = v.at("body").get<std::string>();
    // The body keys are applied in turn, so "json" overrides "hex" and "hex" overrides "body" when
    // several are given.
    if (v.contains("hex")) a.body = hexDecoded(v.at("hex").get<std::string>());
    if (v.contains("json")) a.body = json::write(v.at("json"));
    if (v.contains("events")) {
      const auto delay = millisecondsMember(v, "eventDelayMs");
      // Event answers default to the event-stream type only when no content type was given.
      if (!v.contains("contentType")) a.contentType = "text/event-stream";
      // Each event is framed as one "data:" line followed by a blank line, and every event waits
      // the same delay.
      for (const auto& e : v.at("events")) a.chunks.push_back({"data: " + bytesOf(e) + "\n\n", delay});
    }
    if (v.contains("chunks")) {
      // Chunks are appended after any events; a plain-string chunk has no delay.
      for (const auto& c : v.at("chunks")) a.chunks.push_back({bytesOf(c), c.is_object() ? millisecondsMember(c, "delayMs") : std::chrono::milliseconds(0)});
    }
    // The head delay and the stall and close flags default to none and false.
    a.headDelay = millisecondsMember(v, "headDelayMs");
    a.stall = v.value("stall", false);
    a.closeAbruptly = v.value("close", false);
    return a;
  } catch (const json::Value::exception& e) {
    // JSON type errors are turned into invalid_argument so that callers catch one kind of
    // exception.
    throw std::invalid_argument(std::string("malformed answer: ") + e.what());
  }
}

// Names match without regard to ASCII case; the first match wins, and a missing header gives an
// empty string, the same as an empty value.
std::string RecordedRequest::header(std::string_view name) const {
  const std::string wanted = asciiLower(name);
  for (const auto& [n, v] : headers) {
    if (asciiLower(n) == wanted) return v;
  }
  return {};
}

// ---- the server ----

FakeBackend::FakeBackend() : server_(std::make_unique<httplib::Server>()) {
  // The default clock is wall-clock seconds since 1970; setClock replaces it.
  now_ = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
  // A one-second keep-alive keeps idle client connections from holding the server open long after
  // a test.
  server_->set_keep_alive_timeout(1);
  server_->Post("/auth/v1/signup", [this](const httplib::Request& rq, httplib::Response& rs) { handleAuth("signup", rq, rs); });
  server_->Post("/auth/v1/token", [this](const httplib::Request& rq, httplib::Response& rs) { handleAuth("token", rq, rs); });
  server_->Post("/functions/v1/module00", [this](const httplib::Request& rq, httplib::Response& rs) { handleGateway(rq, rs); });
}

FakeBackend::~FakeBackend() { stop(); }

void FakeBackend::start(int port) {
  // Port 0 binds any free port and returns it; a fixed port gives -1 when it cannot be bound.
  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) throw std::runtime_error("the fake backend cannot listen on 127.0.0.1");
  port_ = bound;
  // Waits until the server reports running, so a request sent right after start() finds a
  // listener.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set and announced first, so handlers waiting in pause() return false and end before
// the server is stopped and its thread joined. A second call finds the thread already joined and
// only sets the flag again.
void FakeBackend::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeBackend::baseURL() const { return "http://127.0.0.1:" + numbers::integerText(static_cast<long long>(port_)); }

void FakeBackend::setPublishableKey(std::string key) {
  std::lock_guard lock(mutex_);
  publishableKey_ = std::move(key);
}

void FakeBackend::setSessionLifetime(double seconds) {
  std::lock_guard lock(mutex_);
  sessionLifetime_ = seconds;
}

void FakeBackend::setClock(std::function<double()> secondsSince1970) {
  std::lock_guard lock(mutex_);
  now_ = std::move(secondsSince1970);
}

// The queue for a path or route is created on its first use.
void FakeBackend::enqueueAuth(const std::string& pathComponent, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  auth_[pathComponent].queue.push_back(std::move(answer));
}

void FakeBackend::enqueueRoute(int route, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  routes_[route].queue.push_back(std::move(answer));
}

// With repeatLast set, the route keeps answering with its last dequeued answer once its queue is
// empty.
void FakeBackend::setRepeatLast(int route, bool repeat) {
  std::lock_guard lock(mutex_);
  routes_[route].repeatLast = repeat;
}

// Each setter and enqueue call takes the lock itself, so the script is applied piece by piece
// rather than at once.
void FakeBackend::loadScript(const json::Value& script) {
  if (!script.is_object()) throw std::invalid_argument("the script must be a JSON object");
  try {
    if (script.contains("publishableKey")) setPublishableKey(script.at("publishableKey").get<std::string>());
    if (script.contains("sessionLifetime")) setSessionLifetime(script.at("sessionLifetime").get<double>());
    for (const char* path : {"signup", "token"}) {
      if (!script.contains(path)) continue;
      for (const auto& a : script.at(path)) enqueueAuth(path, ScriptedAnswer::fromJSON(a));
    }
    if (script.contains("routes")) {
      for (const auto& [key, entry] : script.at("routes").items()) {
        const auto route = numbers::parseNumberText(key);
        // Route keys must parse as whole numbers from 1 to 6, so "2.5" and "7" are both rejected.
        if (!route || *route < 1 || *route > 6 || *route != static_cast<int>(*route)) {
          throw std::invalid_argument("route keys are the numbers 1 to 6");
        }
        const int r = static_cast<int>(*route);
        // A route entry is either a list of answers or an object holding "answers" and an optional
        // "repeatLast".
        const json::Value& answers = entry.is_object() ? entry.at("answers") : entry;
        if (entry.is_object()) setRepeatLast(r, entry.value("repeatLast", false));
        for (const auto& a : answers) enqueueRoute(r, ScriptedAnswer::fromJSON(a));
      }
    }
  } catch (const json::Value::exception& e) {
    throw std::invalid_argument(std::string("malformed script: ") + e.what());
  }
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Keeps the recorded requests whose path ends with pathSuffix, working on a copy taken under the
// lock.
std::vector<RecordedRequest> FakeBackend::requestsTo(std::string_view pathSuffix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.path.size() >= pathSuffix.size() && r.path.compare(r.path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

bool FakeBackend::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Also woken by stop(), but returns true only once at least n requests have been recorded.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeBackend::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
}

// Returns false once the backend is stopping, even for a zero delay; otherwise it waits the full
// delay and returns true unless stop() comes first. A zero or negative delay does not wait.
bool FakeBackend::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  if (d.count() <= 0) return !stopping_;
  return !changed_.wait_for(lock, d, [&] { return stopping_; });
}

// The caller must hold mutex_. A dequeued answer is remembered as the last one so repeatLast can
// replay it.
std::optional<ScriptedAnswer> FakeBackend::nextAnswer(Route& route) {
  if (!route.queue.empty()) {
    ScriptedAnswer a = std::move(route.queue.front());
    route.queue.pop_front();
    route.last = a;
    return a;
  }
  if (route.repeatLast && route.last) return route.last;
  return std::nullopt;
}

// The caller must hold mutex_. Sessions are numbered in issue order, so the first gets "access-1"
// and "refresh-1" and expires sessionLifetime_ seconds after the clock's current value.
ScriptedAnswer FakeBackend::issueSession() {
  ++issued_;
  const std::string n = numbers::integerText(static_cast<long long>(issued_));
  const double now = now_();
  json::Value body{{"access_token", "access-" + n},
                   {"token_type", "bearer"},
                   {"refresh_token", "refresh-" + n},
                   {"expires_in", sessionLifetime_},
                   {"expires_at", now + sessionLifetime_}};
  return ScriptedAnswer::text(200, json::write(body));
}

// Only 2xx answers with string tokens count, so tokens inside scripted answers also become valid
// for the gateway and for refresh.
void FakeBackend::registerTokens(const ScriptedAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return;
  const auto parsed = json::parse(answer.body);
  if (!parsed || !parsed->is_object()) return;
  if (const auto it = parsed->find("access_token"); it != parsed->end() && it->is_string()) accessTokens_.insert(it->get<std::string>());
  if (const auto it = parsed->find("refresh_token"); it != parsed->end() && it->is_string()) refreshTokens_.insert(it->get<std::string>());
}

namespace {
// The query is rebuilt as name=value pairs joined by "&" in the order httplib holds them, without
// encoding.
RecordedRequest recordOf(const httplib::Request& rq) {
  RecordedRequest r;
  r.path = rq.path;
  for (const auto& [name, value] : rq.params) {
    if (!r.query.empty()) r.query += '&';
    r.query += name + "=" + value;
  }
  for (const auto& [name, value] : rq.headers) {
    // httplib adds these two itself; they are not part of what the client sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    r.headers.emplace_back(name, value);
  }
  r.body = rq.body;
  return r;
}
}  // namespace

// The request is recorded before any check, so rejected calls show up too. Then a wrong API key, a
// scripted answer, a new session for signup, or a refresh check for token decide the reply, in
// that order.
void FakeBackend::handleAuth(const std::string& pathComponent, const httplib::Request& rq, httplib::Response& rs) {
  record(recordOf(rq));
  ScriptedAnswer answer;
  {
    std::lock_guard lock(mutex_);
    if (!publishableKey_.empty() && rq.get_header_value("apikey") != publishableKey_) {
      answer = ScriptedAnswer::text(401, json::write(errorBody("Invalid API key")));
    } else if (auto scripted = nextAnswer(auth_[pathComponent])) {
      answer = std::move(*scripted);
    } else if (pathComponent == "signup") {
      answer = issueSession();
    } else {
      const auto body = json::parse(rq.body);
      // A refresh succeeds only with grant_type=refresh_token in the query and a known refresh
      // token in the body; erasing the token makes each one usable once.
      const bool known = rq.get_param_value("grant_type") == "refresh_token" && body && body->is_object() &&
                         body->contains("refresh_token") && (*body)["refresh_token"].is_string() &&
                         refreshTokens_.erase((*body)["refresh_token"].get<std::string>()) > 0;
      answer = known ? issueSession() : ScriptedAnswer::text(400, json::write(errorBody("invalid_grant")));
    }
    // Tokens from whichever answer was chosen are registered while still under the lock.
    registerTokens(answer);
  }
  send(answer, rs);
}

void FakeBackend::handleGateway(const httplib::Request& rq, httplib::Response& rs) {
  RecordedRequest recorded = recordOf(rq);
  const auto envelope = json::parse(rq.body);
  if (envelope && envelope->is_object()) {
    const auto it = envelope->find("route_id");
    // route_id is taken only when it is an integer; any other value leaves the route unset.
    if (it != envelope->end() && it->is_number_integer()) recorded.routeID = it->get<int>();
  }
  const auto route = recorded.routeID;
  record(std::move(recorded));

  ScriptedAnswer answer;
  {
    std::lock_guard lock(mutex_);
    const std::string authorization = rq.get_header_value("Authorization");
    // The access token is the text after the seven-character "Bearer " prefix.
    const bool authorised = authorization.rfind("Bearer ", 0) == 0 && accessTokens_.count(authorization.substr(7)) > 0;
    if (!publishableKey_.empty() && rq.get_header_value("apikey") != publishableKey_) {
      answer = ScriptedAnswer::text(401, json::write(errorBody("Invalid API key")));
    } else if (!authorised) {
      answer = ScriptedAnswer::text(401, json::write(errorBody("Invalid JWT")));
    } else if (!route || !envelope->contains("payload") || !(*envelope)["payload"].is_object()) {
      answer = ScriptedAnswer::text(400, json::write(errorBody("the body is not a gateway envelope")));
    } else if (auto scripted = nextAnswer(routes_[*route])) {
      answer = std::move(*scripted);
    } else {
      // A route without queued answers and without repeatLast gets a 500 that names the route.
      answer = ScriptedAnswer::text(500, json::write(errorBody("no scripted answer for route " + numbers::integerText(static_cast<long long>(*route)))));
    }
  }
  send(answer, rs);
}

void FakeBackend::send(const ScriptedAnswer& answer, httplib::Response& rs) {
  // When the backend stops during the head delay, the reply is a bare 503.
  if (!pause(answer.headDelay)) {
    rs.status = 503;
    return;
  }
  rs.status = answer.status;
  // Answers with no chunks, stall or abrupt close are sent as one plain body.
  if (answer.chunks.empty() && !answer.stall && !answer.closeAbruptly) {
    rs.set_content(answer.body, answer.contentType);
    return;
  }
  // The answer is copied into the provider because httplib calls it after send() returns; the
  // offset is ignored because the provider writes the whole answer in its first call.
  rs.set_chunked_content_provider(answer.contentType, [this, answer](std::size_t, httplib::DataSink& sink) {
    // Any plain body goes out before the chunks; a failed write or a stop during a chunk delay
    // ends the stream.
    if (!answer.body.empty() && !sink.write(answer.body.data(), answer.body.size())) return false;
    for (const auto& chunk : answer.chunks) {
      if (!pause(chunk.delay)) return false;
      if (!sink.write(chunk.bytes.data(), chunk.bytes.size())) return false;
    }
    // Returning false before done() makes httplib drop the connection.
    if (answer.closeAbruptly) return false;  // the connection closes without the body's end
    if (answer.stall) {
      // A stalled answer keeps the connection open, checking every 50 ms until the backend stops
      // or the client goes away.
      while (pause(std::chrono::milliseconds(50))) {
        if (!sink.is_writable()) break;
      }
      return false;
    }
    // done() ends the chunked body properly.
    sink.done();
    return true;
  });
}

}  // namespace kestrune::testing
