// One libcurl client used by several threads at once against the loopback fake backend, as the
// decision stream's transfer thread, sign-in and the other routes use the one backend client.
// Runs under the thread sanitizer: the client's shared caches and its connection sets must be
// free of races, and every transfer must get its own whole answer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "backend/http/http_client.h"
#include "backend/http/line_stream.h"
#include "support/fake_backend/fake_backend.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::ScriptedAnswer;

TEST(HttpClientConcurrency, TransfersOnManyThreadsEachGetTheirWholeAnswer) {
  FakeBackend backend;
  backend.start();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  // Both auth paths serve as plain scripted endpoints: whole answers on one, events on the other.
  const std::string whole(4096, 'w');
  for (int i = 0; i < kThreads * kRounds; ++i) {
    backend.enqueueAuth("signup", ScriptedAnswer::text(200, whole));
    backend.enqueueAuth("token", ScriptedAnswer::events({"one", "two", "three"}, 2ms));
  }
  auto client = http::createCurlClient();

  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        try {
          if ((t + round) % 2 == 0) {
            http::Request r;
            r.url = backend.baseURL() + "/auth/v1/signup";
            r.body = "{\"thread\":" + std::to_string(t) + "}";
            const auto answer = client->post(r);
            if (answer.status != 200 || answer.body != whole) ++wrong;
          } else {
            // The decision stream's way: the transfer on a thread of its own, lines read here.
            http::Request r;
            r.url = backend.baseURL() + "/auth/v1/token";
            r.body = "{}";
            http::LineStream stream(*client, r);
            std::string lines;
            while (auto line = stream.nextLine()) lines += *line + "|";
            if (lines != "data: one|data: two|data: three|") ++wrong;
          }
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace kestrune
