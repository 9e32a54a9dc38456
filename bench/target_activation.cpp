// How long bringing a step's application forward takes on a real X display, against the bounds
// the activation waits for: activation-to-frontmost (an xterm behind another one) and
// launch-to-frontmost (an xterm that is not running), each beside a baseline of the bare
// workspace requests (activate or launch, then poll until frontmost) run in the same process.
// Needs the virtual desktop: scripts/desktop-session build/dev/bench/bench_target_activation

#include <benchmark/benchmark.h>

#include "platform/desktop.h"
#include "platform/initialize.h"
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "bench/ratio_reporter.h"
#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"
#include "execution/dispatch_diagnostics.h"
#include "orchestrator/target_activation.h"
#include "support/counting_workspace.h"
#include "support/diagnostic_recorder.h"
#include "support/xdg_fixture.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::FrontmostTarget;
using testing::XdgFixture;

// Also the wait limit for the bare baselines' polls inside the timed operations, so a timed-out
// baseline fails after 10 s instead of hanging.
constexpr auto kSettle = 10s;  // for the untimed set-up of each iteration
// The part of each id after the last dot becomes the xterm class and StartupWMClass, e.g.
// "org.kestrune.BenchFront" gives "BenchFront", which lets the workspace match the window to its
// desktop entry.
const std::string kFront = "org.kestrune.BenchFront";
const std::string kBehind = "org.kestrune.BenchBehind";
const std::string kCold = "org.kestrune.BenchCold";

// Members initialise in declaration order and each later one takes references to earlier ones
// (workspace wraps x11, index and launcher use workspace, activation uses all of them), so
// reordering them would hand out references to unbuilt objects.
struct Desktop {
  Desktop() {
    const std::pair<std::string, std::string> entries[] = {
        {kFront, "Bench Front"}, {kBehind, "Bench Behind"}, {kCold, "Bench Cold"}};
    for (const auto& [id, name] : entries) {
      const std::string cls = id.substr(id.rfind('.') + 1);
      // The fixture is the first member, so it exists before the constructor body writes the three
      // entries.
      fx.write("home/applications/" + id + ".desktop",
               XdgFixture::entry(name, "xterm -class " + cls, "StartupWMClass=" + cls + "\n"));
    }
  }
  ~Desktop() {
    // A negative pid signals the whole process group, so every xterm started under a Bench id is
    // ended when the benchmarks finish.
    for (const auto& app : x11->runningApplications()) {
      if (app.bundleIdentifier && app.bundleIdentifier->starts_with("org.kestrune.Bench")) ::kill(-app.pid, SIGTERM);
    }
  }

  std::optional<platform::RunningApplication> running(const std::string& id) {
    for (auto& app : x11->runningApplications()) {
      if (app.bundleIdentifier == id) return app;
    }
    return std::nullopt;
  }
  // Launches the app if it is not running and activates it otherwise, then waits up to kSettle for
  // that application id to be frontmost; false if the launch does not start or the wait runs out.
  bool bringForward(const std::string& id) {
    auto app = running(id);
    // Set-up goes through x11 directly, not the counting workspace, so only launches made by the
    // activation under test are counted.
    if (!app && !x11->launchApplication(id).started) return false;
    if (app) x11->activate(app->pid);
    return platform::waitUntilFrontmost(*x11, FrontmostTarget::application(std::nullopt, id), kSettle, {}).has_value();
  }
  bool end(const std::string& id) {
    // Sends SIGTERM once, then polls every 10 ms, giving the app about 5 s (500 × 10 ms) to
    // disappear; returns true at once if it was not running.
    for (int i = 0; i < 500; ++i) {
      auto app = running(id);
      if (!app) return true;
      if (i == 0) ::kill(-app->pid, SIGTERM);
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  XdgFixture fx;
  std::unique_ptr<platform::Workspace> x11 = std::move(platform::create()->workspace);
  testing::CountingWorkspace workspace{*x11};
  AppBundleIndex index{workspace};
  SystemAppLauncher launcher{workspace, index};
  DispatchDiagnostics diagnostics;
  testing::DiagnosticRecorder log;
  TargetActivation::Limits limits{};
  TargetActivation activation{{workspace, index, launcher, &diagnostics, nullptr, nullptr, log.writer(), limits}};
};

// Set by main only when DISPLAY is present; while null, every benchmark skips.
Desktop* desktop = nullptr;

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times one operation per iteration after an untimed set-up; records the slowest as max_ms.
template <typename Setup, typename Operation>
void timed(benchmark::State& state, Setup setup, Operation operation) {
  if (desktop == nullptr) {
    state.SkipWithError("needs the virtual desktop (scripts/desktop-session)");
    return;
  }
  double slowest = 0;
  for (auto _ : state) {
    // Set-up runs before t0, so its time is never part of the measured figure.
    if (!setup()) {
      state.SkipWithError("set-up failed");
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = operation();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    if (!ok) {
      // Reports the last diagnostic line the activation wrote, when there is one, as the reason.
      state.SkipWithError(desktop->log.messages().empty() ? "did not come forward" : desktop->log.messages().back().c_str());
      return;
    }
    slowest = std::max(slowest, ms(elapsed));
    // Manual time in seconds; the reporter then shows it in the benchmark's unit.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  state.counters["max_ms"] = slowest;
}

// Behind is brought forward first and Front second, which leaves Behind running but not frontmost.
bool behindAnother() { return desktop->bringForward(kBehind) && desktop->bringForward(kFront); }
// Cold must be gone, so the timed step has to launch it.
bool notRunning() { return desktop->end(kCold) && desktop->bringForward(kFront); }

void BM_BareActivateToFrontmost(benchmark::State& state) {
  timed(state, behindAnother, [] {
    auto app = desktop->running(kBehind);
    return app && desktop->x11->activate(app->pid) &&
           platform::waitUntilFrontmost(*desktop->x11, FrontmostTarget::process(app->pid), kSettle, {});
  });
}

void BM_ActivationToFrontmost(benchmark::State& state) {
  // The launch count is read before and after, so an activation that launches an app that is
  // already running skips the benchmark instead of reporting a time.
  const int launchesBefore = desktop != nullptr ? desktop->workspace.launches() : 0;
  // "Bench Behind" is the Name written into the desktop entry, not the id.
  timed(state, behindAnother, [] { return desktop->activation.ensureTargetApplicationActive("Bench Behind", ""); });
  if (desktop != nullptr && desktop->workspace.launches() != launchesBefore) state.SkipWithError("a running app was launched");
}

void BM_BareLaunchToFrontmost(benchmark::State& state) {
  timed(state, notRunning, [] {
    return desktop->x11->launchApplication(kCold).started &&
           platform::waitUntilFrontmost(*desktop->x11, FrontmostTarget::application(std::nullopt, kCold), kSettle, {});
  });
}

void BM_LaunchToFrontmost(benchmark::State& state) {
  timed(state, notRunning, [] { return desktop->activation.ensureTargetApplicationActive("Bench Cold", ""); });
}

BENCHMARK(BM_BareActivateToFrontmost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ActivationToFrontmost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_BareLaunchToFrontmost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_LaunchToFrontmost)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void printAgainstBound(const bench::RatioReporter& reporter, const std::string& label, const std::string& name,
                       Duration bound) {
  // Zero when the benchmark was skipped or not run, and then no line is printed.
  const double mean = reporter.time(name);  // milliseconds, the benchmarks' unit
  if (mean <= 0) return;
  const double boundMs = std::chrono::duration<double, std::milli>(bound).count();
  std::cout << label << ": mean " << mean << " ms, bound " << boundMs << " ms, mean/bound " << mean / boundMs << "\n";
}

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  // Keeps the Desktop alive through all the runs; its destructor ends the xterms when main
  // returns.
  std::unique_ptr<kestrune::Desktop> owner;
  if (std::getenv("DISPLAY") != nullptr) {
    owner = std::make_unique<kestrune::Desktop>();
    kestrune::desktop = owner.get();
  }
  kestrune::bench::RatioReporter reporter;
  const int status = kestrune::bench::runWithRatios(argc, argv, reporter);
  // Default-constructed, like the Desktop's own limits, so the printed bounds are the ones the
  // activation waited with.
  const kestrune::TargetActivation::Limits limits{};
  kestrune::printAgainstBound(reporter, "activation-to-frontmost", "BM_ActivationToFrontmost", limits.activation);
  kestrune::printAgainstBound(reporter, "launch-to-frontmost", "BM_LaunchToFrontmost", limits.launch);
  reporter.printRatio("activation against bare activate-and-poll", "BM_ActivationToFrontmost",
                      "BM_BareActivateToFrontmost");
  reporter.printRatio("launch against bare launch-and-poll", "BM_LaunchToFrontmost", "BM_BareLaunchToFrontmost");
  // Cleared before the owner destroys the Desktop, so the global never points at a destroyed
  // object.
  kestrune::desktop = nullptr;
  return status;
}
