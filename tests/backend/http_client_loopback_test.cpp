// The real libcurl client against the loopback fake backend: whole and streamed bodies, idle
// time-outs, stop requests, broken answers.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/http/http_client.h"
#include "support/fake_backend/fake_backend.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::ScriptedAnswer;

// The backend starts in the constructor, so each test gets its own fresh backend and client.
class HttpClientLoopback : public ::testing::Test {
 protected:
  HttpClientLoopback() { backend.start(); }

  // The sign-up path serves as a plain scripted endpoint here.
  http::Request request(std::chrono::milliseconds idle = 5s) const {
    http::Request r;
    r.url = backend.baseURL() + "/auth/v1/signup";
    r.headers = {{"Content-Type", "application/json"}, {"X-Probe", "1"}};
    r.body = R"({"k":"v"})";
    // Requests wait 5s of idleness by default; tests that expect a time-out or a stop pass their
    // own limit.
    r.idleTimeout = idle;
    return r;
  }

  // Returns the kind of the TransportError that f throws. If f does not throw, the test is marked
  // as failed and the kind failed is returned.
  http::TransportError::Kind transportErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const http::TransportError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no transport error";
    return http::TransportError::Kind::failed;
  }

  FakeBackend backend;
  std::unique_ptr<http::Client> client = http::createCurlClient();
};

TEST_F(HttpClientLoopback, WholeBodyPostSendsHeadersAndBodyAndReturnsAnyStatus) {
  // A non-2xx status comes back as an answer, not an exception, and the body is kept as bytes,
  // including its embedded NUL.
  backend.enqueueAuth("signup", ScriptedAnswer::text(418, std::string("a\0b", 3)));
  backend.enqueueAuth("signup", ScriptedAnswer::text(201, ""));
  const auto first = client->post(request());
  EXPECT_EQ(first.status, 418);
  EXPECT_EQ(first.body, std::string("a\0b", 3));
  EXPECT_EQ(client->post(request()).status, 201);

  const auto recorded = backend.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].body, R"({"k":"v"})");
  EXPECT_EQ(recorded[0].header("X-Probe"), "1");
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  // The client adds neither an Expect nor a Cookie header; the recorder gives "" for an absent
  // header.
  EXPECT_EQ(recorded[0].header("Expect"), "");
  EXPECT_EQ(recorded[0].header("Cookie"), "");
}

TEST_F(HttpClientLoopback, StreamedPostDeliversTheHeadThenTheBytesInOrder) {
  // Far enough apart that even a busy machine reads each on its own.
  backend.enqueueAuth("signup", ScriptedAnswer::events({"one", "two", "[DONE]"}, 300ms));
  std::vector<std::string> seen;
  // onHead gets the status once, before any onBytes call; the body blocks follow in arrival order.
  const long status = client->postStreamed(request(), {[&](long s) { seen.push_back("head " + std::to_string(s)); },
                                                       [&](std::string_view b) { seen.emplace_back(b); }});
  EXPECT_EQ(status, 200);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "head 200");
  std::string body;
  for (std::size_t i = 1; i < seen.size(); ++i) body += seen[i];
  EXPECT_EQ(body, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
  EXPECT_GE(seen.size(), 4u);  // delayed events arrive as separate blocks
}

TEST_F(HttpClientLoopback, AHandlerExceptionAbortsTheTransferAndIsRethrown) {
  ScriptedAnswer endless = ScriptedAnswer::events({"first"});
  // stall keeps the connection open after the first event, so only the handler's exception can end
  // the transfer.
  endless.stall = true;
  backend.enqueueAuth("signup", endless);
  struct Enough {};
  const auto started = std::chrono::steady_clock::now();
  // Enough is not a std::exception, and the client still rethrows it as that same type.
  EXPECT_THROW(client->postStreamed(request(60s), {{}, [](std::string_view) { throw Enough{}; }}), Enough);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // ended by the exception, not by the idle limit
}

TEST_F(HttpClientLoopback, StalledAnswersEndByTheIdleTimeOut) {
  ScriptedAnswer beforeHead = ScriptedAnswer::text(200, "{}");
  // A 30s wait before the head, far beyond the 1s idle limit; midBody instead stalls after its
  // first event.
  beforeHead.headDelay = 30s;
  ScriptedAnswer midBody = ScriptedAnswer::events({"partial"});
  midBody.stall = true;
  for (const auto& answer : {beforeHead, midBody}) {
    backend.enqueueAuth("signup", answer);
    EXPECT_EQ(transportErrorOf([&] { client->post(request(1s)); }), http::TransportError::Kind::timedOut);

  }
}

// Idleness counts from the last byte, not from the start: an answer that keeps trickling in
// outlasts its idle limit twice over (each pause stays far inside it, also on a busy machine).
TEST_F(HttpClientLoopback, AnAnswerThatKeepsMovingOutlastsItsIdleLimit) {
  backend.enqueueAuth("signup",
                      ScriptedAnswer::events({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 400ms));
  std::string body;
  const long status = client->postStreamed(request(2s), {{}, [&](std::string_view b) { body += b; }});
  EXPECT_EQ(status, 200);
  // Ten events of 9 bytes each, "data: N\n\n", make 90 bytes. They arrive over about 4s (10 x
  // 400ms), twice the 2s limit.
  EXPECT_EQ(body.size(), 10 * std::string("data: 1\n\n").size());
}

TEST_F(HttpClientLoopback, AStopRequestEndsAStalledTransfer) {
  ScriptedAnswer stalled = ScriptedAnswer::text(200, "{}");
  stalled.headDelay = 30s;
  for (bool streamed : {false, true}) {
    backend.enqueueAuth("signup", stalled);
    // The request count taken before the call lets waitForRequests see this request arrive.
    const std::size_t before = backend.requests().size();
    std::stop_source stop;
    // The transfer runs on its own thread so that this thread can request the stop. It returns the
    // kind and the time at which the error was caught.
    auto result = std::async(std::launch::async, [&]() -> std::pair<http::TransportError::Kind, std::chrono::steady_clock::time_point> {
      try {
        if (streamed) client->postStreamed(request(60s), {}, stop.get_token());
        else client->post(request(60s), stop.get_token());
      } catch (const http::TransportError& e) {
        return {e.kind(), std::chrono::steady_clock::now()};
      }
      // A return without an exception reports failed, so the check below for cancelled fails.
      return {http::TransportError::Kind::failed, std::chrono::steady_clock::now()};
    });
    // The stop comes only after the backend has the request, so it hits a transfer that is in
    // flight and not one still being set up.
    ASSERT_TRUE(backend.waitForRequests(before + 1, 10s));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.request_stop();
    const auto [kind, endedAt] = result.get();
    EXPECT_EQ(kind, http::TransportError::Kind::cancelled);
    EXPECT_LT(endedAt - stoppedAt, 20s);  // well short of the stall and the idle limit
  }
}

TEST_F(HttpClientLoopback, BrokenAnswersAreTransportErrors) {
  ScriptedAnswer closed = ScriptedAnswer::events({"partial"});
  // The connection is cut after a partial event; the client reports this as the kind failed.
  closed.closeAbruptly = true;
  backend.enqueueAuth("signup", closed);
  EXPECT_EQ(transportErrorOf([&] { client->post(request()); }), http::TransportError::Kind::failed);

  // An informational status is never a final answer.
  backend.enqueueAuth("signup", ScriptedAnswer::text(199, "early"));
  EXPECT_THROW(client->post(request(1s)), http::TransportError);

  const int port = backend.port();
  // After the backend stops, its old port has no listener, so connecting fails with cannotConnect.
  backend.stop();
  http::Request r = request();
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/auth/v1/signup";
  EXPECT_EQ(transportErrorOf([&] { client->post(r); }), http::TransportError::Kind::cannotConnect);
}

}  // namespace
}  // namespace kestrune
