#pragma once

// The one HTTP client of every backend call. Requests are POSTs with a body (the update feed is
// the one GET); answers come back whole or as a stream of received bytes. The real client is
// libcurl; unit tests substitute a scripted client.
//
// Rules the real client keeps for every transfer: no cookies, no cache, TLS sessions and name
// lookups shared between all transfers, connections reused by transfers that follow each other
// but never shared by two that run at the same time, TLS always verified, never verbose, no
// redirects followed, plain http only to loopback addresses. An idle time-out ends a transfer
// that moves no bytes for that long; a stop request ends it within a second. Any number of
// threads may use one client at once.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::http {

struct Request {
  std::string url;
  // Sent in this order, after libcurl's own Host and before nothing else of ours.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The transfer fails with TransportError::Kind::timedOut when no byte moves (either way) for
  // this long, measured from the last byte; it ends within about a tenth of a second of it.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
};

struct Response {
  long status = 0;
  std::string body;
};

// A failure to carry out the transfer at all: no connection, time-out, stop, refused URL, a
// broken answer. Its texts never hold request headers or bodies.
class TransportError : public std::runtime_error {
 public:
  enum class Kind { cancelled, timedOut, cannotConnect, insecureURL, badURL, failed };
  TransportError(Kind kind, std::string detail);
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The readable text (also what()).
  std::string description() const { return what(); }
  // The full text for diagnostics: kind and detail.
  std::string debugDescription() const;

 private:
  Kind kind_;
  std::string detail_;
};

// What a streamed POST reports while it runs. All three run on the thread that called
// postStreamed (the transfer thread), in this order: onHead once, onBytes for each received block
// in arrival order. Either may throw: the transfer is then aborted and the exception rethrown
// from postStreamed.
struct StreamHandlers {
  // The final status code, once the answer's head is complete (before any body byte).
  std::function<void(long status)> onHead;
  // Body bytes as they arrive; blocks are not aligned to lines.
  std::function<void(std::string_view bytes)> onBytes;
};

class Client {
 public:
  virtual ~Client() = default;

  // Sends the request and waits for the whole answer. Throws TransportError.
  virtual Response post(const Request& request, std::stop_token stop = {}) = 0;

  // Sends the request and delivers the answer as it arrives; returns the status when the body
  // has ended. Throws TransportError, or whatever a handler threw.
  //
  // The calling thread is the transfer thread. A reader that wants the answer line by line on
  // another thread runs this on a thread of its own, cuts the bytes into lines in onBytes and
  // pushes them into a bounded queue that it drains; while the queue is full onBytes waits, which
  // pauses the transfer without counting against the idle time-out of the bytes already read.
  virtual long postStreamed(const Request& request, const StreamHandlers& handlers, std::stop_token stop = {}) = 0;

  // A GET of the request's URL with its headers (the body is not sent), delivered as postStreamed
  // delivers it. A handler that throws ends the transfer, so a reader can refuse an answer by its
  // status or stop reading at a size limit. Clients that cannot send a GET throw
  // TransportError::Kind::failed.
  virtual long getStreamed(const Request& request, const StreamHandlers& handlers, std::stop_token stop = {});
};

// A libcurl client with its own connections, TLS-session and name caches.
std::unique_ptr<Client> createCurlClient();

// The one client of all backend calls, created on first use and never torn down.
Client& backendClient();

// Whether the text is a URL with a scheme and a host.
bool isParsableURL(std::string_view url);

// Whether the URL may be used: https to any host, or http to a loopback address (127.0.0.0/8,
// ::1, localhost). Anything else is refused before a connection is made.
bool isAllowedURL(std::string_view url);

}  // namespace kestrune::http
