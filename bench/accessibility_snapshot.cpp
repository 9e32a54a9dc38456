// Full-mode accessibility snapshots of a GTK window of about 2,000 elements with one worker and
// with seven, through our AT-SPI client; the one-worker snapshot is the baseline of the same run.
//
// The snapshot gives the walk no more workers than the window has children, and a GTK window
// has few, so the second pair of benchmarks runs the same walk from the rows of the fixture's
// long list, where seven workers have work from the start.
//
// Runs inside a desktop session (scripts/desktop-session); elsewhere it says so and stops.
// Prints nodes per second of each and the speed-ups at the end.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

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

void snapshot(benchmark::State& state, CountingAccessibility* ax, Workspace* workspace, int workers) {
  X extractor(X::Environment{ax->ax, *workspace, Clock::system(), [workers] { return workers; }});
  const int64_t before = ax->evaluations;
  std::chrono::nanoseconds total{0};
  size_t elements = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto s = extractor.captureSnapshot(AXSnapshotPreference::ui, {}, false);
    total += std::chrono::steady_clock::now() - start;
    elements = s.elements.size();
  }
  state.counters["elements"] = static_cast<double>(elements);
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

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<Desktop> desktop = create();
  std::unique_ptr<Accessibility>& atspi = desktop->accessibility;
  if (!atspi->isProcessTrusted() || testing::gtkFixturePath().empty()) {
    std::fputs("bench_accessibility_snapshot: no accessibility bus or no GTK fixture; run inside "
               "scripts/desktop-session\n", stderr);
    return 0;
  }
  CountingAccessibility ax(*atspi);
  std::unique_ptr<Workspace>& workspace = desktop->workspace;
  // 285 rows of (frame, box, label, button with its label, entry, check box) and the window's
  // own few elements: about 2,000 elements.
  testing::ChildProcess app({testing::gtkFixturePath(), "--rows", "285"});
  if (!testing::waitForWindow(*atspi, app.pid(), std::chrono::seconds(30)) ||
      !waitUntilFrontmost(*workspace, FrontmostTarget::process(app.pid()), std::chrono::seconds(30), {})) {
    std::fputs("bench_accessibility_snapshot: the GTK fixture shows no frontmost window\n", stderr);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // layout settles

  for (int workers : {1, 7}) {
    benchmark::RegisterBenchmark(("snapshot/GTK/full_" + std::to_string(workers) + "_workers").c_str(), snapshot, &ax,
                                 workspace.get(), workers)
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
  benchmark::Shutdown();
  return 0;
}
