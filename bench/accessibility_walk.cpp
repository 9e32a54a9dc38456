// A full walk of a 2,000-node application tree (role, frame, the seven description attributes,
// children and action names of every element) through our AT-SPI client with 7 workers, against
// a single-threaded walk of the same tree through libatspi in the same run.
//
// Runs inside a desktop session (scripts/desktop-session); elsewhere it says so and stops.
// Prints nodes per second of each walk and the ratio per toolkit at the end.

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/numbers.h"
#include "support/accessibility_fixture.h"
#include "platform/desktop.h"
#include "platform/initialize.h"

namespace {

using namespace kestrune;
using namespace kestrune::platform;

// The attribute names that testing::walkTree reads for every element in ourWalk; the list holds
// ten names, and the libatspi walk below reads its counterparts of the same facts.
const std::vector<std::string> kAttributes = {"AXRole", "AXPosition", "AXSize", "AXSubrole", "AXTitle",
                                              "AXDescription", "AXIdentifier", "AXRoleDescription",
                                              "AXHelp", "AXValue"};
constexpr int kWorkers = 7;

// The same facts per element through libatspi, one thread: role, extents, name, description,
// accessible id, localized role name, states, text or value, actions, children.
size_t libatspiWalk(AtspiAccessible* root) {
  // Counts every element taken off the queue, the root included, so the result is the number of
  // elements visited.
  size_t nodes = 0;
  // The root gets a reference of its own so that the unref at the end of each pass releases only
  // the walk's references; the caller's reference to root survives the walk.
  std::deque<AtspiAccessible*> queue{static_cast<AtspiAccessible*>(g_object_ref(root))};
  while (!queue.empty()) {
    AtspiAccessible* e = queue.front();
    queue.pop_front();
    ++nodes;
    GError* error = nullptr;
    // The role is read first because it decides below whether text and value are read at all.
    AtspiRole role = atspi_accessible_get_role(e, &error);
    g_clear_error(&error);
    if (AtspiComponent* component = atspi_accessible_get_component_iface(e)) {
      // The extents are freed at once: only the cost of the round trip is measured, not the frame
      // itself.
      g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error));
      g_clear_error(&error);
      g_object_unref(component);
    }
    g_free(atspi_accessible_get_name(e, &error));
    g_clear_error(&error);
    g_free(atspi_accessible_get_description(e, &error));
    g_clear_error(&error);
    g_free(atspi_accessible_get_accessible_id(e, &error));
    g_clear_error(&error);
    g_free(atspi_accessible_get_localized_role_name(e, &error));
    g_clear_error(&error);
    if (AtspiStateSet* states = atspi_accessible_get_state_set(e)) g_object_unref(states);
    // Password text is never read; for other roles the text is read if there is a text interface,
    // and the current value only when there is none.
    if (role != ATSPI_ROLE_PASSWORD_TEXT) {
      if (AtspiText* text = atspi_accessible_get_text_iface(e)) {
        g_free(atspi_text_get_text(text, 0, -1, &error));
        g_clear_error(&error);
        g_object_unref(text);
      } else if (AtspiValue* value = atspi_accessible_get_value_iface(e)) {
        atspi_value_get_current_value(value, &error);
        g_clear_error(&error);
        g_object_unref(value);
      }
    }
    if (AtspiAction* action = atspi_accessible_get_action_iface(e)) {
      // If n is zero or negative, the loop reads no action names.
      const gint n = atspi_action_get_n_actions(action, &error);
      g_clear_error(&error);
      for (gint i = 0; i < n; ++i) {
        g_free(atspi_action_get_action_name(action, i, &error));
        g_clear_error(&error);
      }
      g_object_unref(action);
    }
    const gint count = atspi_accessible_get_child_count(e, &error);
    g_clear_error(&error);
    for (gint i = 0; i < count; ++i) {
      // Children that come back null are skipped; each pushed child carries the reference returned
      // by the call, which the pass that dequeues it releases.
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(e, i, &error)) queue.push_back(child);
      g_clear_error(&error);
    }
    // Releases the reference taken when this element was queued, so nothing the walk holds
    // outlives it.
    g_object_unref(e);
  }
  return nodes;
}

// Scans the desktop's applications for the one whose process id is pid and returns it still
// referenced (the caller must unref it), or nullptr when none matches.
AtspiAccessible* libatspiApplication(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  GError* error = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  // The loop ends at the first match, so of several applications with the same pid only the first
  // is returned.
  for (gint i = 0; i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, &error)) == pid) found = app;
    else if (app) g_object_unref(app);
    g_clear_error(&error);
  }
  g_object_unref(desktop);
  return found;
}

// Holds each fixture process with the toolkit label used both in benchmark names and in the keys
// of nodesPerSecond.
struct Target {
  std::string toolkit;
  std::unique_ptr<testing::ChildProcess> process;
};

// Keys are the toolkit followed by "/base" or "/ours", as passed at registration.
std::map<std::string, double> nodesPerSecond;  // by benchmark name

void recordRate(benchmark::State& state, const std::string& key, size_t nodesPerWalk, std::chrono::nanoseconds total) {
  const double walks = static_cast<double>(state.iterations());
  // The node count of the last walk stands for every walk: for example 20 walks of 2,000 nodes in
  // 4 s of timed walking give 10,000 nodes/s.
  const double rate = walks * static_cast<double>(nodesPerWalk) / std::chrono::duration<double>(total).count();
  state.counters["nodes"] = static_cast<double>(nodesPerWalk);
  state.counters["nodes_per_s"] = rate;
  nodesPerSecond[key] = rate;
}

void ourWalk(benchmark::State& state, Accessibility* ax, pid_t pid, std::string key) {
  size_t nodes = 0;
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A fresh application view per walk, as every snapshot takes one.
    nodes = testing::walkTree(*ax, ax->createApplication(pid), kAttributes, kWorkers);
    total += std::chrono::steady_clock::now() - start;
  }
  recordRate(state, key, nodes, total);
}

void baselineWalk(benchmark::State& state, pid_t pid, std::string key) {
  AtspiAccessible* app = libatspiApplication(pid);
  if (app == nullptr) {
    // A skipped baseline records no rate, so no ratio is printed for its toolkit.
    state.SkipWithError("libatspi does not see the application");
    return;
  }
  size_t nodes = 0;
  std::chrono::nanoseconds total{0};
  for (auto _ : state) {
    atspi_accessible_clear_cache(app);  // each walk starts fresh, as ours does
    // The clock starts after the cache is cleared, so clearing is not part of the timed walk.
    const auto start = std::chrono::steady_clock::now();
    nodes = libatspiWalk(app);
    total += std::chrono::steady_clock::now() - start;
  }
  g_object_unref(app);
  recordRate(state, key, nodes, total);
}

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<Desktop> desktop = create();
  std::unique_ptr<Accessibility>& ax = desktop->accessibility;
  // Without a trusted back end, or when atspi_init returns more than 1, the program exits with 0
  // rather than failing.
  if (!ax->isProcessTrusted() || atspi_init() > 1) {
    std::fputs("bench_accessibility_walk: no accessibility bus; run inside scripts/desktop-session\n", stderr);
    return 0;
  }
  std::vector<Target> targets;
  // Each fixture is started only when its path is known, each with 400 rows.
  if (!testing::gtkFixturePath().empty()) {
    targets.push_back({"GTK", std::make_unique<testing::ChildProcess>(
                                  std::vector<std::string>{testing::gtkFixturePath(), "--rows", "400"})});
  }
  if (!testing::qtFixturePath().empty()) {
    targets.push_back({"Qt", std::make_unique<testing::ChildProcess>(
                                 std::vector<std::string>{testing::qtFixturePath(), "--rows", "400"})});
  }
  // Every window must appear before anything is registered; one missing window ends the run with
  // 1.
  for (auto& t : targets) {
    if (!testing::waitForWindow(*ax, t.process->pid(), std::chrono::seconds(30))) {
      std::fprintf(stderr, "bench_accessibility_walk: the %s fixture shows no window\n", t.toolkit.c_str());
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // layout settles, caches fill
  for (auto& t : targets) {
    const pid_t pid = t.process->pid();
    // The baseline and our walk of each toolkit are registered side by side, and their keys pair
    // up for the ratio printed at the end.
    benchmark::RegisterBenchmark(("walk/" + t.toolkit + "/libatspi_1_thread").c_str(), baselineWalk, pid, t.toolkit + "/base")
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    benchmark::RegisterBenchmark(("walk/" + t.toolkit + "/ours_7_workers").c_str(), ourWalk, ax.get(), pid, t.toolkit + "/ours")
        ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  for (auto& t : targets) {
    const double base = nodesPerSecond[t.toolkit + "/base"];
    const double ours = nodesPerSecond[t.toolkit + "/ours"];
    // A rate missing from the map reads as 0, so the line is printed only when both walks ran; for
    // example 30,000 against 10,000 nodes/s prints a ratio of 3.00x.
    if (base > 0 && ours > 0) {
      std::printf("%s: ours %s nodes/s, libatspi %s nodes/s, ratio %sx\n", t.toolkit.c_str(),
                  numbers::fixedText(ours, 0).c_str(), numbers::fixedText(base, 0).c_str(),
                  numbers::fixedText(ours / base, 2).c_str());
    }
  }
  benchmark::Shutdown();
  return 0;
}
