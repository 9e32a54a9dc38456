#pragma once

// A scripted stand-in for the HTTP client in unit tests: every request is recorded and answered
// by a handler on the calling thread.

#include <functional>
#include <mutex>
#include <stdexcept>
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

  http::Response post(const http::Request& request, std::stop_token) override {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      handler = handler_;
    }
    if (!handler) throw http::TransportError(http::TransportError::Kind::cannotConnect, "no handler");
    return handler(request);
  }

  long postStreamed(const http::Request& request, const http::StreamHandlers& handlers, std::stop_token stop) override {
    http::Response response = post(request, stop);
    if (handlers.onHead) handlers.onHead(response.status);
    if (handlers.onBytes && !response.body.empty()) handlers.onBytes(response.body);
    return response.status;
  }

  std::vector<http::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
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
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<http::Request> requests_;
};

}  // namespace kestrune::testing
