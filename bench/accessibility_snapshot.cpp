// Full-mode accessibility snapshots through our AT-SPI client, each measured against a baseline
// of the same run:
//
//   bench_accessibility_snapshot [--rows N]
//
// - On a GTK window of about 2,000 elements (N = 285, the default): one worker against seven,
//   for the whole window and for the walk from the rows of its long list; then the method calls
//   that one snapshot of gtk3-widget-factory puts through the bus daemon (a monitor on the bus
//   counts them); then the snapshot of the Qt fixture against the pipelined floor of the same
//   facts (every call of a tree level sent at once on one connection).
// - With N of 1,000 or more (1,430 gives about 10,000 elements): ten snapshots of the window,
//   each checked for every row that is on screen (by libatspi's frames) and timed against a
//   libatspi walk of the same window.
//
// Runs inside a desktop session (scripts/desktop-session); elsewhere it says so and stops.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "bench/accessibility_bus.h"
#include "bench/libatspi_walk.h"
#include "bench/process_cpu.h"
#include "foundation/numbers.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_traversal.h"
#include "support/accessibility_fixture.h"
#include "support/observed_accessibility.h"
#include "platform/desktop.h"
#include "platform/initialize.h"

namespace {

using namespace kestrune;
using namespace kestrune::platform;
using X = AccessibilityTreeExtractor;

// Forwards to the real back end and counts node evaluations (one batch read of the node
// attributes per evaluated element).
struct CountingAccessibility {
  explicit CountingAccessibility(Accessibility& inner)
      : ax(inner, [this](const std::vector<std::string>* batch) {
          if (batch && *batch == X::nodeBatchAttributeNames()) ++evaluations;
        }) {}
  std::atomic<int64_t> evaluations{0};
  testing::ObservedAccessibility ax;
};

std::map<std::string, double> nodesPerSecond;

void record(benchmark::State& state, const std::string& key, int64_t nodes, std::chrono::nanoseconds total) {
  const double rate = static_cast<double>(nodes) / std::chrono::duration<double>(total).count();
  state.counters["nodes"] = static_cast<double>(nodes) / static_cast<double>(state.iterations());
  state.counters["nodes_per_s"] = rate;
  nodesPerSecond[key] = rate;
}

void snapshot(benchmark::State& state, CountingAccessibility* ax, Workspace* workspace, pid_t pid, int workers) {
  X extractor(X::Environment{ax->ax, *workspace, Clock::system(), [workers] { return workers; }});
  const int64_t before = ax->evaluations;
  const double applicationBefore = 1000.0 * bench::processCpuSeconds(pid);
  std::chrono::nanoseconds total{0};
  size_t elements = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto s = extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false);
    total += std::chrono::steady_clock::now() - start;
    elements = s.elements.size();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["elements"] = static_cast<double>(elements);
  // The application answers every call on its one main thread: its own time per snapshot is what
  // the workers cannot take away.
  state.counters["app_cpu_ms"] = (1000.0 * bench::processCpuSeconds(pid) - applicationBefore) / iterations;
  record(state, "snapshot/" + std::to_string(workers), ax->evaluations - before, total);
}

// The walk alone, from the rows of the fixture's list, as the driver would run it.
void walkFromRows(benchmark::State& state, CountingAccessibility* ax, pid_t pid, int workers) {
  const int64_t before = ax->evaluations;
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const AXReadScope scope(ax->ax);
    const AXElementRef window = X::resolveFocusedWindow(scope, ax->ax.createApplication(pid));
    // Descend towards the element with the most children (the list of rows).
    AXElementRef current = window;
    std::vector<AXElementRef> level;
    for (int depth = 0; depth < 12; ++depth) {
      level = X::readChildrenAttribute(scope, current, ax::children, 512, 100000);
      if (level.size() >= 7 || level.empty()) break;
      int64_t most = -1;
      for (const auto& child : level) {
        int64_t n = 0;
        if (ax->ax.getAttributeValueCount(child, ax::children, n) == AXError::success && n > most) {
          most = n;
          current = child;
        }
      }
    }
    std::vector<X::WorkItem> roots;
    SnapshotTraversalSeenIndex visited, enqueued;
    visited.insert(window);
    enqueued.insert(window);
    for (auto& e : level) {
      enqueued.insert(e);
      roots.push_back({std::move(e), 1, false});
    }
    SnapshotTraversalConfig options = SnapshotTraversalConfig::forMode(false);
    options.nodeBudget -= 1;
    X::runParallelTraversal(scope, roots, workers, visited, enqueued, std::nullopt, std::nullopt, options, false);
    total += std::chrono::steady_clock::now() - start;
  }
  record(state, "rows/" + std::to_string(workers), ax->evaluations - before, total);
}

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

bool startFrontmost(Accessibility& ax, Workspace& workspace, const testing::ChildProcess& app) {
  return testing::waitForWindow(ax, app.pid(), std::chrono::seconds(30)) &&
         waitUntilFrontmost(workspace, FrontmostTarget::process(app.pid()), std::chrono::seconds(30), {});
}

// Ten snapshots of a large window, each against a libatspi walk of it taken just before.
int largeWindow(Accessibility& atspi, Workspace& workspace, const testing::ChildProcess& app) {
  AtspiAccessible* reference = bench::libatspiApplication(app.pid());
  if (reference == nullptr) {
    std::fputs("bench_accessibility_snapshot: libatspi does not see the fixture\n", stderr);
    return 1;
  }
  X extractor(X::Environment{atspi, workspace, Clock::system(), {}});
  int complete = 0, fastEnough = 0;
  double worstRatio = 0;
  constexpr int kRuns = 10;
  for (int run = 0; run < kRuns; ++run) {
    atspi_accessible_clear_cache(reference);
    const std::vector<std::string> visible = bench::libatspiVisibleNames(reference, ATSPI_ROLE_PUSH_BUTTON);
    atspi_accessible_clear_cache(reference);
    auto start = Steady::now();
    const size_t walked = bench::libatspiWalk(reference);
    const double walkSeconds = secondsSince(start);

    start = Steady::now();
    const auto snapshot = extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false);
    const double snapshotSeconds = secondsSince(start);
    std::set<std::string> seen;
    for (const auto& e : snapshot.elements) {
      if (e.selectable.title) seen.insert(*e.selectable.title);
    }
    size_t missing = 0;
    for (const auto& name : visible) missing += seen.count(name) == 0;
    const double ratio = snapshotSeconds / walkSeconds;
    worstRatio = std::max(worstRatio, ratio);
    complete += missing == 0 && !visible.empty();
    fastEnough += ratio <= 0.1;
    std::printf("run %d: snapshot %s s, %zu elements, %zu of %zu visible rows missing; libatspi walk of %zu "
                "nodes %s s; ratio %s\n",
                run + 1, numbers::fixedText(snapshotSeconds, 3).c_str(), snapshot.elements.size(), missing,
                visible.size(), walked, numbers::fixedText(walkSeconds, 3).c_str(),
                numbers::fixedText(ratio, 3).c_str());
  }
  g_object_unref(reference);
  std::printf("large window: %d of %d snapshots hold every visible row; %d of %d within 0.1x of the libatspi "
              "walk (worst %sx)\n",
              complete, kRuns, fastEnough, kRuns, numbers::fixedText(worstRatio, 3).c_str());
  return 0;
}

// Method calls through the bus daemon for one full snapshot of gtk3-widget-factory, with a
// back end of its own (so its first snapshot pays its look-ups) and after that.
void busCallsPerSnapshot(Workspace& workspace) {
  const std::string address = bench::accessibilityBusAddress();
  std::unique_ptr<Desktop> axDesktop = create();
  std::unique_ptr<Accessibility>& ax = axDesktop->accessibility;
  testing::ChildProcess factory({"gtk3-widget-factory"});
  if (address.empty() || !startFrontmost(*ax, workspace, factory)) {
    std::fputs("bench_accessibility_snapshot: gtk3-widget-factory shows no frontmost window\n", stderr);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  X extractor(X::Environment{*ax, workspace, Clock::system(), {}});
  for (const char* which : {"first", "second"}) {
    bench::BusCallMonitor monitor(address);
    if (!monitor.ok()) {
      std::fputs("bench_accessibility_snapshot: cannot monitor the accessibility bus\n", stderr);
      return;
    }
    const auto s = extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false);
    std::printf("gtk3-widget-factory: %s full snapshot (%zu elements): %lld method calls through the bus daemon\n",
                which, s.elements.size(), static_cast<long long>(monitor.calls()));
  }
}

// The full snapshot of the Qt fixture against the pipelined floor of the same facts.
void qtAgainstFloor(Workspace& workspace) {
  if (testing::qtFixturePath().empty()) return;
  std::unique_ptr<Desktop> axDesktop = create();
  std::unique_ptr<Accessibility>& ax = axDesktop->accessibility;
  testing::ChildProcess qt({testing::qtFixturePath(), "--rows", "285"});
  if (!startFrontmost(*ax, workspace, qt)) {
    std::fputs("bench_accessibility_snapshot: the Qt fixture shows no frontmost window\n", stderr);
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  using namespace platform::atspi;
  auto connection = Connection::open(bench::accessibilityBusAddress(), 5000);
  const std::string bus = connection ? bench::applicationBus(*connection, qt.pid()) : std::string();
  if (bus.empty()) return;
  Message list = Message::methodCall(bus, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetChildren");
  Reply windows = connection->call(list, 5000);
  std::vector<ObjectRef> refs;
  Reader r(windows.message.get());
  if (!windows.ok() || !r.readObjectRefArray(refs) || refs.empty()) return;

  X extractor(X::Environment{*ax, workspace, Clock::system(), {}});
  constexpr int kRounds = 5;
  double floorSeconds = 0, snapshotSeconds = 0;
  size_t floorNodes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Steady::now();
    floorNodes = bench::pipelinedFloorWalk(*connection, bus, refs[0].path, 3000);
    floorSeconds += secondsSince(start);
    start = Steady::now();
    extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false);
    snapshotSeconds += secondsSince(start);
  }
  std::printf("Qt fixture: full snapshot %s ms, pipelined floor of the same facts (%zu elements) %s ms, ratio %sx\n",
              numbers::fixedText(snapshotSeconds * 1000 / kRounds, 1).c_str(), floorNodes,
              numbers::fixedText(floorSeconds * 1000 / kRounds, 1).c_str(),
              numbers::fixedText(snapshotSeconds / floorSeconds, 2).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  int rows = 285;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
  }
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<Desktop> desktop = create();
  std::unique_ptr<Accessibility>& atspi = desktop->accessibility;
  if (!atspi->isProcessTrusted() || testing::gtkFixturePath().empty() || atspi_init() > 1) {
    std::fputs("bench_accessibility_snapshot: no accessibility bus or no GTK fixture; run inside "
               "scripts/desktop-session\n", stderr);
    return 0;
  }
  CountingAccessibility ax(*atspi);
  std::unique_ptr<Workspace>& workspace = desktop->workspace;
  // 285 rows of (frame, box, label, button with its label, entry, check box) and the window's
  // own few elements: about 2,000 elements.
  testing::ChildProcess app({testing::gtkFixturePath(), "--rows", std::to_string(rows)});
  if (!startFrontmost(*atspi, *workspace, app)) {
    std::fputs("bench_accessibility_snapshot: the GTK fixture shows no frontmost window\n", stderr);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // layout settles
  if (rows >= 1000) return largeWindow(*atspi, *workspace, app);

  for (int workers : {1, 7}) {
    benchmark::RegisterBenchmark(("snapshot/GTK/full_" + std::to_string(workers) + "_workers").c_str(), snapshot, &ax,
                                 workspace.get(), app.pid(), workers)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  }
  for (int workers : {1, 7}) {
    benchmark::RegisterBenchmark(("walk_from_rows/GTK/" + std::to_string(workers) + "_workers").c_str(),
                                 walkFromRows, &ax, app.pid(), workers)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  for (const std::string kind : {"snapshot", "rows"}) {
    const double one = nodesPerSecond[kind + "/1"];
    const double seven = nodesPerSecond[kind + "/7"];
    if (one > 0 && seven > 0) {
      std::printf("%s: 1 worker %s nodes/s, 7 workers %s nodes/s, speed-up %sx\n", kind.c_str(),
                  numbers::fixedText(one, 0).c_str(), numbers::fixedText(seven, 0).c_str(),
                  numbers::fixedText(seven / one, 2).c_str());
    }
  }
  app.end();
  busCallsPerSnapshot(*workspace);
  qtAgainstFloor(*workspace);
  benchmark::Shutdown();
  return 0;
}
