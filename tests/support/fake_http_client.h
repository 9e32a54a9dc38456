#pragma once

// A scripted stand-in for the HTTP client in unit tests: every request is recorded and answered
// by a handler on the calling thread.

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/http/http_client.h"

namespace kestrune::testing {

class FakeHttpClient final : public http::Client {
 public:
  using Handler = std::function<http::Response(const http::Request&)>;

  explicit FakeHttpClient(Handler handler = {}) : handler_(std::move(handler)) {}

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  http::Response post(const http::Request& request, std::stop_token) override { return answer("POST", request); }

  long postStreamed(const http::Request& request, const http::StreamHandlers& handlers, std::stop_token) override {
    return deliver(answer("POST", request), handlers);
  }

  long getStreamed(const http::Request& request, const http::StreamHandlers& handlers, std::stop_token) override {
    return deliver(answer("GET", request), handlers);
  }

  std::vector<http::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // "GET" or "POST" for each recorded request, in the same order.
  std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }

  // Requests whose URL path ends with the suffix (the query is ignored).
  std::size_t countTo(std::string_view suffix) const {
    std::size_t n = 0;
    for (const auto& r : requests()) {
      const std::string path = r.url.substr(0, r.url.find('?'));
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    }
    return n;
  }

 private:
  http::Response answer(const char* method, const http::Request& request) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      methods_.emplace_back(method);
      handler = handler_;
    }
    if (!handler) throw http::TransportError(http::TransportError::Kind::cannotConnect, "no handler");
    return handler(request);
  }

  static long deliver(const http::Response& response, const http::StreamHandlers& handlers) {
    if (handlers.onHead) handlers.onHead(response.status);
    if (handlers.onBytes && !response.body.empty()) handlers.onBytes(response.body);
    return response.status;
  }

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<http::Request> requests_;
  std::vector<std::string> methods_;
};

}  // namespace kestrune::testing
