/*
 * Checks which URLs the HTTP layer allows: https to any host, and plain http only to loopback
 * addresses or the name localhost in any case. It also checks that the curl client throws
 * TransportError for a plain-http URL to another host (kind insecureURL) and for a header value
 * that holds CR LF.
 */
#include <gtest/gtest.h>

#include "backend/http/http_client.h"

namespace kestrune {
namespace {

TEST(HttpURL, PlainHttpOnlyToLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://backend.example/functions/v1/module00", true},
      {"https://10.0.0.1/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost:1/x", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:9/x", true},
      {"http://backend.example/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example/x", false},
      {"http://128.0.0.1/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(http::isAllowedURL(url), allowed) << url;
}

TEST(HttpURL, RefusedRequestsFailBeforeAnyConnection) {
  auto client = http::createCurlClient();
  http::Request r;
  r.url = "http://backend.example/functions/v1/module00";
  try {
    client->post(r);
    ADD_FAILURE() << "sent";
  } catch (const http::TransportError& e) {
    EXPECT_EQ(e.kind(), http::TransportError::Kind::insecureURL);
  }
  r.url = "https://backend.example/x";
  // A CR LF inside a header value is refused even on an https URL.
  r.headers = {{"apikey", "key\r\nX-Injected: 1"}};
  EXPECT_THROW(client->post(r), http::TransportError);
}

}  // namespace
}  // namespace kestrune
