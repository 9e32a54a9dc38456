// How fast Stop ends each wait of a run: the time from the stopRun call to the moment the run
// thread is back from the wait, for the reply wait, the accessibility poll (1.5 s pauses), the
// after-answer pause of a reply (0.5 s) and the screenshot session's capture retry (1 s pauses).
// Each is reported against the 100 ms goal and as a multiple of a bare stoppable sleep on
// another thread (the wake-up of a stop token alone), measured in the same run.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "orchestrator/orchestrator.h"
#include "support/orchestrator_fakes.h"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr double kGoalMicroseconds = 100'000;

double microsecondsBetween(Steady::time_point from, Steady::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// The floor: a thread in a stoppable sleep, woken by its stop source.
void BareStoppableSleep(benchmark::State& state) {
  for (auto _ : state) {
    std::stop_source source;
    std::atomic<bool> sleeping = false;
    Steady::time_point woke;
    std::thread sleeper([&] {
      sleeping = true;
      sleepFor(source.get_token(), std::chrono::hours(1));
      woke = Steady::now();
    });
    while (!sleeping) std::this_thread::yield();
    std::this_thread::sleep_for(200us);  // let it reach the wait
    const Steady::time_point stop = Steady::now();
    source.request_stop();
    sleeper.join();
    state.SetIterationTime(microsecondsBetween(stop, woke) / 1e6);
  }
}

// One orchestrator whose run body enters a wait; `ready` tells when the wait is in place.
struct StopBench {
  explicit StopBench(std::function<void(RunContext&)> wait) {
    orchestrator = fixture.make([this, wait = std::move(wait)](RunContext& run) {
      wait(run);
      returned = Steady::now();
      done->open();
    });
  }
  // Starts a run, lets `enter` bring it into its wait, stops it and returns the latency in µs.
  double measure(const std::function<void()>& enter) {
    done = std::make_shared<testing::Latch>();  // read by the run thread, which starts after this
    if (!orchestrator->startRun("wait")) return -1;
    enter();
    std::this_thread::sleep_for(200us);  // let the run thread reach the wait itself
    const Steady::time_point stop = Steady::now();
    orchestrator->stopRun();
    if (!done->wait()) return -1;
    return microsecondsBetween(stop, returned);
  }

  testing::OrchestratorFixture fixture;
  std::unique_ptr<Orchestrator> orchestrator;
  std::shared_ptr<testing::Latch> done;
  Steady::time_point returned;
};

void report(benchmark::State& state, double microseconds) {
  if (microseconds < 0) {
    state.SkipWithError("the run did not reach or leave its wait");
    return;
  }
  state.SetIterationTime(microseconds / 1e6);
}

void ReplyWait(benchmark::State& state) {
  StopBench bench([](RunContext& run) { run.awaitUserResponse("Continue?"); });
  for (auto _ : state) {
    report(state, bench.measure([&] {
      bench.fixture.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; });
    }));
  }
}

void AccessibilityPoll(benchmark::State& state) {
  StopBench bench([](RunContext& run) { run.waitForAccessibilityPermission(); });
  bench.fixture.trust.setTrusted(false);
  for (auto _ : state) {
    report(state, bench.measure([&] {
      bench.fixture.observer.waitForState(
          [](const OrchestratorState& s) { return s.isWaitingForAccessibilityPermission; });
    }));
  }
}

void AfterAnswerPause(benchmark::State& state) {
  StopBench bench([](RunContext& run) { run.awaitUserResponse("Continue?"); });
  std::atomic<testing::Latch*> inPause = nullptr;
  bench.orchestrator->setOnUserAnswerSubmitted([&](std::stop_token stop) {
    inPause.load()->open();
    Sleeper::real().sleep(500ms, stop);
  });
  for (auto _ : state) {
    testing::Latch pausing;
    inPause = &pausing;
    report(state, bench.measure([&] {
      bench.fixture.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; });
      bench.orchestrator->submitUserResponse("yes", bench.orchestrator->state().pendingReplyId);
      pausing.wait();
    }));
  }
}

void ScreenshotRetry(benchmark::State& state) {
  std::atomic<int> captures = 0;
  ScreenshotSession failing(ScreenshotSession::Environment{
      .capture = [&]() -> ScreenshotFrame {
        ++captures;
        throw ScreenshotCaptureService::CaptureError(ScreenshotCaptureService::CaptureError::Kind::captureFailed);
      },
      .frontmost = [] { return std::optional<platform::AppRuntimeIdentity>(); },
      .scrollContext = [](const std::optional<ScrollContextTarget>&, std::stop_token) { return std::string(); },
  });
  StopBench bench([&](RunContext& run) {
    failing.reset();  // a new epoch: nothing of the stopped run's capture is joined
    failing.ensureInitialScreen(run.screenshotPermissionCallbacks(), run.stopToken());
  });
  for (auto _ : state) {
    const int before = captures;
    report(state, bench.measure([&] {
      while (captures == before) std::this_thread::yield();  // the first capture failed: the retry pause follows
    }));
  }
}

BENCHMARK(BareStoppableSleep)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReplyWait)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(AccessibilityPoll)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(AfterAnswerPause)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreenshotRetry)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  kestrune::bench::RatioReporter reporter;
  const int status = kestrune::bench::runWithRatios(argc, argv, reporter);
  const double floor = reporter.time("BareStoppableSleep");
  for (const char* name : {"ReplyWait", "AccessibilityPoll", "AfterAnswerPause", "ScreenshotRetry"}) {
    const double latency = reporter.time(name);
    if (latency <= 0) continue;
    std::printf("stop latency, %-18s %9.1f us = %.4f of the 100 ms goal (%s); %.1fx a bare stoppable sleep\n", name,
                latency, latency / kGoalMicroseconds, latency <= kGoalMicroseconds ? "met" : "MISSED",
                floor > 0 ? latency / floor : 0.0);
  }
  return status;
}
