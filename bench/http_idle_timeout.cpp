// How late the transfer's idle time-out fires: real libcurl against the loopback fake backend,
// whose answer stalls before its head or in the middle of its body. Reports the time from the
// last byte to the time-out error for 1 s and 10 s limits, as the overshoot beyond the limit and
// as a ratio to the limit itself (goal: overshoot under 0.2 s).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "backend/http/http_client.h"
#include "bench/ratio_reporter.h"
#include "support/fake_backend/fake_backend.h"
#include "platform/initialize.h"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::map<std::string, double>& overshoots() {
  static std::map<std::string, double> values;
  return values;
}

// stallBeforeHead: the answer's head never comes; else one event arrives, then nothing.
void BM_IdleTimeOut(benchmark::State& state, bool stallBeforeHead) {
  const auto limit = std::chrono::milliseconds(state.range(0));
  testing::FakeBackend backend;
  backend.start();
  auto client = http::createCurlClient();
  double worst = 0;
  for (auto _ : state) {
    testing::ScriptedAnswer answer = testing::ScriptedAnswer::events({"partial"});
    if (stallBeforeHead) answer.headDelay = 120s;
    answer.stall = true;
    backend.enqueueAuth("signup", answer);
    http::Request request;
    request.url = backend.baseURL() + "/auth/v1/signup";
    request.body = "{}";
    request.idleTimeout = limit;
    auto lastByte = Steady::now();
    http::StreamHandlers handlers;
    handlers.onBytes = [&](std::string_view) { lastByte = Steady::now(); };
    bool timedOut = false;
    try {
      client->postStreamed(request, handlers);
    } catch (const http::TransportError& e) {
      timedOut = e.kind() == http::TransportError::Kind::timedOut;
    }
    const double idle = std::chrono::duration<double>(Steady::now() - lastByte).count();
    if (!timedOut) state.SkipWithError("the transfer did not end by its idle time-out");
    worst = std::max(worst, idle - std::chrono::duration<double>(limit).count());
  }
  state.counters["overshoot_s"] = worst;
  overshoots()[std::string(stallBeforeHead ? "before head" : "mid body") + ", limit " +
               std::to_string(state.range(0) / 1000) + " s"] = worst;
}

BENCHMARK_CAPTURE(BM_IdleTimeOut, BeforeHead, true)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTimeOut, MidBody, false)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTimeOut, BeforeHead, true)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IdleTimeOut, MidBody, false)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  kestrune::bench::RatioReporter reporter;
  const int rc = kestrune::bench::runWithRatios(argc, argv, reporter);
  for (const auto& [label, seconds] : overshoots()) {
    std::printf("idle time-out overshoot (%s): %.3f s (goal under 0.2 s)\n", label.c_str(), seconds);
  }
  return rc;
}
