#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/http/curl_library.h"
#include "backend/http/http_client.h"
#include "build_config.h"

namespace kestrune::http {
namespace {

// How long one wait for socket activity may last before the loop looks at the stop token again.
// A stop request also wakes the wait at once; this is the backstop.
constexpr int kPollMilliseconds = 100;

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct ParsedURL {
  std::string scheme;
  std::string host;
};

// Parsed by libcurl itself, so that what is checked here is what a transfer will use. Without
// libcurl nothing parses (and nothing could be sent either).
std::optional<ParsedURL> parseURL(std::string_view url) {
  const CurlLibrary* curl = curlLibraryIfLoadable();
  if (curl == nullptr) return std::nullopt;
  CURLU* handle = curl->url();
  if (handle == nullptr) return std::nullopt;
  const std::string text(url);
  std::optional<ParsedURL> result;
  if (curl->url_set(handle, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl->url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl->url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      result = ParsedURL{asciiLower(scheme), asciiLower(host)};
    }
    curl->free(scheme);
    curl->free(host);
  }
  curl->url_cleanup(handle);
  return result;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return false;
}

bool hasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The caches one client shares between all its transfers: TLS sessions and name lookups.
// libcurl asks for a lock around every use; one mutex per kind of data. Connections are not
// shared here: libcurl does not support one connection cache used by transfers that run at the
// same time on several threads (see ConnectionSets).
class SharedCaches {
 public:
  SharedCaches() = default;
  ~SharedCaches() {
    if (share_ != nullptr) curlLibrary().share_cleanup(share_);
  }
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  // Made by the first transfer: a client may exist long before anything is sent (and before
  // libcurl is loaded). Throws TransportError when libcurl cannot be loaded.
  CURLSH* handle() {
    std::call_once(made_, [this] {
      const CurlLibrary& curl = curlLibrary();
      CURLSH* share = curl.share_init();
      if (share == nullptr) throw TransportError(TransportError::Kind::failed, "libcurl could not start a transfer");
      curl.share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedCaches::lock);
      curl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedCaches::unlock);
      curl.share_setopt(share, CURLSHOPT_USERDATA, this);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      share_ = share;
    });
    return share_;
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCaches*>(user)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedCaches*>(user)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  std::once_flag made_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

struct MultiCleanup {
  void operator()(CURLM* m) const { curlLibrary().multi_cleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

struct EasyCleanup {
  void operator()(CURL* e) const { curlLibrary().easy_cleanup(e); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct HeaderListFree {
  void operator()(curl_slist* l) const { curlLibrary().slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The connections of one client. Each multi handle keeps its own cache of open connections and
// is lent to one transfer at a time, so no two running transfers ever share a connection cache;
// a transfer that follows another on the same client (whatever its thread) borrows the handle
// the last one gave back and reuses its connection.
class ConnectionSets {
 public:
  ConnectionSets() = default;
  ConnectionSets(const ConnectionSets&) = delete;
  ConnectionSets& operator=(const ConnectionSets&) = delete;

  class Lease {
   public:
    Lease(ConnectionSets& owner, MultiHandle multi) : owner_(owner), multi_(std::move(multi)) {}
    ~Lease() {
      if (multi_) owner_.giveBack(std::move(multi_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURLM* get() const { return multi_.get(); }

   private:
    ConnectionSets& owner_;
    MultiHandle multi_;
  };

  // A multi handle no other transfer uses; throws when libcurl cannot make one.
  MultiHandle borrow() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        MultiHandle m = std::move(idle_.back());
        idle_.pop_back();
        return m;
      }
    }
    MultiHandle made(curlLibrary().multi_init());
    if (!made) throw TransportError(TransportError::Kind::failed, "libcurl could not start a transfer");
    return made;
  }

 private:
  // Idle sets beyond this many are closed: they only pile up after a burst of parallel calls.
  static constexpr std::size_t kMaxIdle = 8;

  void giveBack(MultiHandle multi) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(multi));
  }

  std::mutex mutex_;
  std::vector<MultiHandle> idle_;
};

// Steady-clock nanoseconds, for the idle clock read on the transfer thread.
int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One transfer: an easy handle driven by a multi handle of its own for the time it runs, so the
// loop can wait on the sockets and still wake at once for a stop request or the idle limit.
// Every handle is owned from the moment it exists: a configuration that throws leaks nothing.
class Transfer {
 public:
  Transfer(SharedCaches& caches, ConnectionSets& connections, const Request& request, std::stop_token stop,
           const StreamHandlers* handlers, bool get = false)
      : request_(request), stop_(std::move(stop)), handlers_(handlers), get_(get) {
    (void)curlLibrary();  // without libcurl, that is the error to report, not the URL
    if (!isAllowedURL(request.url)) {
      if (!isParsableURL(request.url)) throw TransportError(TransportError::Kind::badURL, "the URL cannot be parsed");
      throw TransportError(TransportError::Kind::insecureURL, "plain http is accepted only for loopback addresses");
    }
    for (const auto& [name, value] : request.headers) {
      if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.find(':') != std::string::npos) {
        throw TransportError(TransportError::Kind::failed, "a request header holds a line break or a colon in its name");
      }
    }
    multi_.emplace(connections, connections.borrow());
    easy_.reset(curlLibrary().easy_init());
    if (!easy_) throw TransportError(TransportError::Kind::failed, "libcurl could not start a transfer");
    errorBuffer_[0] = '\0';
    idleLimitNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::max(request.idleTimeout, std::chrono::milliseconds(1)))
                       .count();
    configure(caches.handle());
  }

  ~Transfer() {
    if (added_) curlLibrary().multi_remove_handle(multi_->get(), easy_.get());
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Runs the transfer to its end; returns the final status.
  long run() {
    if (stop_.stop_requested()) throw TransportError(TransportError::Kind::cancelled, "the request was cancelled");
    const CurlLibrary& curl = curlLibrary();
    CURLM* multi = multi_->get();
    lastActivityNs_ = steadyNanoseconds();
    if (curl.multi_add_handle(multi, easy_.get()) != CURLM_OK)
      throw TransportError(TransportError::Kind::failed, "libcurl could not start a transfer");
    added_ = true;
    CURLcode result = CURLE_OK;
    bool finished = false;
    {
      std::stop_callback wake(stop_, [&curl, multi] { curl.multi_wakeup(multi); });
      while (!finished) {
        int running = 0;
        const CURLMcode mc = curl.multi_perform(multi, &running);
        if (mc != CURLM_OK) throw TransportError(TransportError::Kind::failed, curl.multi_strerror(mc));
        int queued = 0;
        while (CURLMsg* message = curl.multi_info_read(multi, &queued)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
            result = message->data.result;
            finished = true;
          }
        }
        if (finished) break;
        if (stop_.stop_requested()) {
          result = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        const int64_t idleLeft = idleLimitNs_ - (steadyNanoseconds() - lastActivityNs_);
        if (idleLeft <= 0) {
          idleExpired_ = true;
          break;
        }
        // Wake no later than the idle limit, so it is noticed on time even while libcurl has
        // nothing to report.
        const int waitMs = static_cast<int>(std::clamp<int64_t>((idleLeft + 999'999) / 1'000'000, 1, kPollMilliseconds));
        curl.multi_poll(multi, nullptr, 0, waitMs, nullptr);
      }
    }
    if (pendingError_) std::rethrow_exception(pendingError_);
    if (idleExpired_) throw TransportError(TransportError::Kind::timedOut, idleText());
    if (result != CURLE_OK) throwFor(result);
    long status = 0;
    curl.easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    deliverHead();
    return status;
  }

  std::string takeBody() { return std::move(body_); }

 private:
  void configure(CURLSH* share) {
    const CurlLibrary& curl = curlLibrary();
    CURL* easy = easy_.get();
    curl.easy_setopt(easy, CURLOPT_SHARE, share);
    curl.easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    curl.easy_setopt(easy, CURLOPT_USERAGENT, userAgent().c_str());

    if (get_) {
      curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl.easy_setopt(easy, CURLOPT_POST, 1L);
      curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      curl.easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
    }

    for (const auto& [name, value] : request_.headers) {
      std::string line = name;
      line += value.empty() ? ";" : ": " + value;  // "Name;" is libcurl's way to send an empty value
      appendHeader(line.c_str());
    }
    // Large bodies (screenshots) must not wait for a "100 Continue" round trip.
    appendHeader("Expect:");
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());

    // The idle limit is kept by the transfer itself (libcurl's low-speed check averages over
    // whole seconds and ends a stalled transfer seconds late); connecting gets the same limit.
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(request_.idleTimeout.count(), 1)));

    curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl.easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, this);
  }

  void appendHeader(const char* line) {
    curl_slist* grown = curlLibrary().slist_append(headers_.get(), line);
    if (grown == nullptr) throw TransportError(TransportError::Kind::failed, "libcurl could not start a transfer");
    (void)headers_.release();
    headers_.reset(grown);
  }

  std::string idleText() const {
    return "no bytes moved for " + std::to_string(request_.idleTimeout.count()) + " ms";
  }

  static const std::string& userAgent() {
    static const std::string agent = std::string("Kestrune/") + build::kVersion;
    return agent;
  }

  void deliverHead() {
    if (headDelivered_) return;
    headDelivered_ = true;
    if (handlers_ == nullptr || !handlers_->onHead) return;
    long status = 0;
    curlLibrary().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    handlers_->onHead(status);
  }

  // Exceptions must not cross libcurl's C frames: keep the first one and abort the transfer.
  template <typename F>
  bool guarded(F&& f) {
    try {
      f();
      return true;
    } catch (...) {
      if (!pendingError_) pendingError_ = std::current_exception();
      return false;
    }
  }

  // Any byte that moves, either way, restarts the idle clock. A stop request or an idle limit
  // that has passed ends the transfer from here as well as from the loop.
  static int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* self = static_cast<Transfer*>(user);
    if (self->stop_.stop_requested()) return 1;
    const int64_t now = steadyNanoseconds();
    if (received != self->receivedSoFar_ || sent != self->sentSoFar_) {
      self->receivedSoFar_ = received;
      self->sentSoFar_ = sent;
      self->lastActivityNs_ = now;
      return 0;
    }
    if (now - self->lastActivityNs_ >= self->idleLimitNs_) {
      self->idleExpired_ = true;
      return 1;
    }
    return 0;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t n = size * count;
    self->lastActivityNs_ = steadyNanoseconds();
    const std::string_view line(data, n);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curlLibrary().easy_getinfo(self->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
      // Informational (1xx) heads are followed by the real one.
      if (status >= 200 && !self->guarded([self] { self->deliverHead(); })) return 0;
    }
    return n;
  }

  static size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const bool ok = self->guarded([&] {
      self->deliverHead();
      if (self->handlers_ != nullptr) {
        if (self->handlers_->onBytes) self->handlers_->onBytes(std::string_view(data, n));
      } else {
        self->body_.append(data, n);
      }
    });
    // A handler that waited (a full line queue) held the transfer up itself: the idle clock
    // starts after it returns.
    self->lastActivityNs_ = steadyNanoseconds();
    return ok ? n : 0;
  }

  [[noreturn]] void throwFor(CURLcode code) const {
    std::string detail = curlLibrary().easy_strerror(code);
    if (errorBuffer_[0] != '\0') {
      detail += " (";
      detail += errorBuffer_.data();
      detail += ")";
    }
    switch (code) {
      case CURLE_ABORTED_BY_CALLBACK:
        if (idleExpired_) throw TransportError(TransportError::Kind::timedOut, idleText());
        throw TransportError(TransportError::Kind::cancelled, "the request was cancelled");
      case CURLE_OPERATION_TIMEDOUT:
        throw TransportError(TransportError::Kind::timedOut, detail);
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        throw TransportError(TransportError::Kind::cannotConnect, detail);
      case CURLE_URL_MALFORMAT:
        throw TransportError(TransportError::Kind::badURL, detail);
      default:
        throw TransportError(TransportError::Kind::failed, detail);
    }
  }

  const Request& request_;
  std::stop_token stop_;
  const StreamHandlers* handlers_;
  bool get_;
  // Declared in the order they are made; destroyed the other way round (the easy handle leaves
  // the multi handle in the destructor, before either goes).
  std::optional<ConnectionSets::Lease> multi_;
  HeaderList headers_;
  EasyHandle easy_;
  bool added_ = false;
  bool headDelivered_ = false;
  std::string body_;
  std::exception_ptr pendingError_;
  std::array<char, CURL_ERROR_SIZE + 1> errorBuffer_{};
  // Transfer thread only.
  int64_t idleLimitNs_ = 0;
  int64_t lastActivityNs_ = 0;
  curl_off_t receivedSoFar_ = 0;
  curl_off_t sentSoFar_ = 0;
  bool idleExpired_ = false;
};

class CurlClient final : public Client {
 public:
  Response post(const Request& request, std::stop_token stop) override {
    Transfer transfer(caches_, connections_, request, std::move(stop), nullptr);
    Response response;
    response.status = transfer.run();
    response.body = transfer.takeBody();
    return response;
  }

  long postStreamed(const Request& request, const StreamHandlers& handlers, std::stop_token stop) override {
    Transfer transfer(caches_, connections_, request, std::move(stop), &handlers);
    return transfer.run();
  }

  long getStreamed(const Request& request, const StreamHandlers& handlers, std::stop_token stop) override {
    Transfer transfer(caches_, connections_, request, std::move(stop), &handlers, true);
    return transfer.run();
  }

 private:
  // Outlives every transfer's lease (declared first, destroyed last).
  SharedCaches caches_;
  ConnectionSets connections_;
};

std::string_view kindName(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::cancelled: return "cancelled";
    case TransportError::Kind::timedOut: return "timedOut";
    case TransportError::Kind::cannotConnect: return "cannotConnect";
    case TransportError::Kind::insecureURL: return "insecureURL";
    case TransportError::Kind::badURL: return "badURL";
    case TransportError::Kind::failed: return "failed";
  }
  return "failed";
}

std::string readableText(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::cancelled: return "The request was cancelled.";
    case TransportError::Kind::timedOut: return "The request timed out.";
    case TransportError::Kind::cannotConnect: return "Could not connect to the server.";
    case TransportError::Kind::insecureURL: return "The URL is not allowed: plain http is accepted only for loopback addresses.";
    case TransportError::Kind::badURL: return "The URL is not valid.";
    case TransportError::Kind::failed: return "The network connection failed.";
  }
  return "The network connection failed.";
}

}  // namespace

TransportError::TransportError(Kind kind, std::string detail)
    : std::runtime_error(readableText(kind)), kind_(kind), detail_(std::move(detail)) {}

std::string TransportError::debugDescription() const {
  std::string out = "TransportError.";
  out += kindName(kind_);
  out += "(detail: \"";
  out += detail_;
  out += "\")";
  return out;
}

bool isParsableURL(std::string_view url) {
  const auto parsed = parseURL(url);
  return parsed && !parsed->host.empty();
}

bool isAllowedURL(std::string_view url) {
  const auto parsed = parseURL(url);
  if (!parsed || parsed->host.empty()) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && isLoopbackHost(parsed->host);
}

long Client::getStreamed(const Request&, const StreamHandlers&, std::stop_token) {
  throw TransportError(TransportError::Kind::failed, "this client does not send GET requests");
}

std::unique_ptr<Client> createCurlClient() { return std::make_unique<CurlClient>(); }

Client& backendClient() {
  // Never destroyed: transfers may still run on other threads while the process exits.
  static Client* client = createCurlClient().release();
  return *client;
}

}  // namespace kestrune::http
