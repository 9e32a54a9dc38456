// How fast Stop ends each wait of a run: the time from the stopRun call to the moment the run
// thread is back from the wait, for the reply wait, the accessibility poll (1.5 s pauses), the
// after-answer pause of a reply (0.5 s) and the screenshot session's capture retry (1 s pauses).
// Each is reported against the 100 ms goal and as a multiple of a bare stoppable sleep on
// another thread (the wake-up of a stop token alone), measured in the same run.
//
// On an X display (scripts/desktop-session) it also stops the real observation path at random
// moments: a full-screen frame being grabbed, scaled and encoded; a click recorded with its
// frames, its after-step pause and its scroll context; and an accessibility snapshot of a GTK
// window of about 2,000 elements. Those report the 95th percentile against 0.5 s.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "foundation/parameter_keys.h"
#include "orchestrator/desktop_run_engine.h"
#include "orchestrator/orchestrator.h"
#include "platform/initialize.h"
#include "platform/desktop.h"
#include "support/accessibility_fixture.h"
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

// ---- the real observation path on the X display ------------------------------------------------

// The platform and the run engine as kestrune-run builds them.
struct DesktopPath {
  std::unique_ptr<platform::Desktop> desktop = platform::create();
  platform::Accessibility* ax = desktop->accessibility.get();
  platform::Workspace* workspace = desktop->workspace.get();
  DesktopRunEngine engine{*desktop};
};

struct Percentiles {
  double p50 = 0, p95 = 0, max = 0;
  int samples = 0;
};

// Runs `observe` over and over in a run, stops the run at a random moment within `window` of the
// first observation's start, and takes the time until the run thread is back. `observe` gets
// the run and must return early once its stop token is triggered.
Percentiles stopAtRandomMoments(const std::function<void(RunContext&)>& observe, std::chrono::milliseconds window,
                                int samples) {
  std::atomic<bool> started = false;
  StopBench bench([&](RunContext& run) {
    while (!run.stopRequested()) {
      started = true;
      observe(run);
    }
  });
  std::mt19937 rng(11);
  std::uniform_int_distribution<long> delay(0, window.count());
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    started = false;
    const auto wait = std::chrono::milliseconds(delay(rng));
    const double us = bench.measure([&] {
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(wait);
    });
    if (us >= 0) latencies.push_back(us);
  }
  Percentiles p;
  if (latencies.empty()) return p;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
  };
  p.p50 = at(0.5);
  p.p95 = at(0.95);
  p.max = latencies.back();
  p.samples = static_cast<int>(latencies.size());
  return p;
}

void printPercentiles(const char* name, const Percentiles& p) {
  if (p.samples == 0) {
    std::printf("stop latency, %-22s no sample\n", name);
    return;
  }
  std::printf("stop latency, %-22s p50 %7.1f ms, p95 %7.1f ms, max %7.1f ms over %d stops (goal p95 <= 500 ms: %s)\n",
              name, p.p50 / 1000, p.p95 / 1000, p.max / 1000, p.samples, p.p95 <= 500'000 ? "met" : "MISSED");
}

// Mean duration of a few runs of `f`, to choose the window the stops fall into.
std::chrono::milliseconds typicalDuration(const std::function<void()>& f) {
  const auto start = Steady::now();
  for (int i = 0; i < 3; ++i) f();
  return std::chrono::duration_cast<std::chrono::milliseconds>((Steady::now() - start) / 3);
}

int samplesFromEnvironment() {
  const char* text = std::getenv("KESTRUNE_STOP_SAMPLES");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 40;
}

void observationPath() {
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("no X display: the observation path is measured inside scripts/desktop-session\n");
    return;
  }
  DesktopPath path;
  const int samples = samplesFromEnvironment();
  const ScreenshotPermissionCallbacks none{};

  // A full-screen frame: grab, scale, sharpen, encode.
  {
    const auto frameTime = typicalDuration([&] { (void)path.engine.capture.captureMainDisplay(); });
    std::printf("a full-screen frame takes %ld ms here\n", static_cast<long>(frameTime.count()));
    const auto p = stopAtRandomMoments(
        [&](RunContext& run) {
          path.engine.session.reset();
          path.engine.session.ensureInitialScreen(none, run.stopToken());
        },
        frameTime, samples);
    printPercentiles("frame", p);
  }

  // A click recorded as the run records its steps: the frame before, the click (in a corner of
  // the screen where nothing is), the after-step pause with the scroll context beside it, the
  // frame after.
  {
    // A double click, with its own pause between the two clicks.
    const ActionInstruction click{ActionType::Kind::mouseDoubleLeftClick, "",
                                  {{std::string(keys::pointX), "2"}, {std::string(keys::pointY), "2"}}};
    const auto p = stopAtRandomMoments(
        [&](RunContext& run) {
          (void)path.engine.session.recordStepScreenshots(
              [&] {
                try {
                  path.engine.executor.execute(click, run.stopToken());
                } catch (const std::exception&) {
                }
                return Observation{};
              },
              none, run.stopToken());
        },
        std::chrono::milliseconds(4000), samples);
    printPercentiles("click with its pause", p);
  }

  // A full snapshot of a GTK window of about 2,000 elements (285 rows of the fixture's list),
  // frontmost.
  if (!path.ax->isProcessTrusted() || testing::gtkFixturePath().empty()) {
    std::printf("stop latency, snapshot: no accessibility bus or no GTK fixture\n");
    return;
  }
  testing::ChildProcess app({testing::gtkFixturePath(), "--rows", "285"});
  if (!testing::waitForWindow(*path.ax, app.pid(), std::chrono::seconds(30)) ||
      !platform::waitUntilFrontmost(*path.workspace, platform::FrontmostTarget::process(app.pid()),
                                    std::chrono::seconds(30), {})) {
    std::printf("stop latency, snapshot: the GTK fixture shows no frontmost window\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // layout settles
  std::size_t elements = 0;
  const auto snapshotTime = typicalDuration([&] {
    elements = path.engine.extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false).elements.size();
  });
  std::printf("a full snapshot of the GTK window (%zu elements) takes %ld ms here\n", elements,
              static_cast<long>(snapshotTime.count()));
  const auto p = stopAtRandomMoments(
      [&](RunContext& run) {
        (void)path.engine.extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false, run.stopToken());
      },
      snapshotTime, samples);
  printPercentiles("snapshot", p);
}

BENCHMARK(BareStoppableSleep)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReplyWait)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(AccessibilityPoll)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(AfterAnswerPause)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScreenshotRetry)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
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
  observationPath();
  return status;
}
