// Start-up of the kestrune program against a bare Qt window program, in the same run: the time
// from process start to the first paint of the window, and the resident memory once the window
// has idled for a while. Goals: at most 1.5 times the bare program's start time, at most 25 MB
// more memory. The two programs are started in turn, so that the machine getting slower or faster
// during the run falls on both alike.
//
// Needs an X display (run it inside scripts/desktop-session) and a release build for numbers
// that mean anything (a sanitizer build multiplies both).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/program_start.h"
#include "bench/ratio_reporter.h"

extern char** environ;

namespace {

using kestrune::bench::Outcome;

std::string privateHome();

constexpr int kStarts = 15;

const kestrune::bench::StartsInTurn& starts() {
  static const kestrune::bench::StartsInTurn measured = [] {
    const std::string home = privateHome();
    return kestrune::bench::startInTurn(
        kStarts, {KESTRUNE_BARE_QT_WINDOW, {}},
        {KESTRUNE_APP_PROGRAM, kestrune::bench::quietProgramEnvironment(home + "/config", home + "/cache")});
  }();
  return measured;
}

void report(benchmark::State& state, const std::vector<Outcome>& outcomes) {
  if (!starts().problem.empty()) {
    state.SkipWithError(starts().problem.c_str());
    return;
  }
  double rss = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    state.SetIterationTime(outcomes[i].startSeconds);
    rss += outcomes[i].idleRssMB;
    ++i;
  }
  state.counters["idle_rss_MB"] = i > 0 ? rss / static_cast<double>(i) : 0;
}

std::string privateHome() {
  static const std::string home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return home;
}

double idleRss = 0;
double bareIdleRss = 0;

void BM_BareQtWindowStart(benchmark::State& state) {
  report(state, starts().first);
  bareIdleRss = state.counters["idle_rss_MB"];
}

void BM_KestruneStart(benchmark::State& state) {
  report(state, starts().second);
  idleRss = state.counters["idle_rss_MB"];
}

BENCHMARK(BM_BareQtWindowStart)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestruneStart)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrune::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("start to first paint, kestrune / bare Qt window", "BM_KestruneStart",
                      "BM_BareQtWindowStart", 1.5);
  if (idleRss > 0 && bareIdleRss > 0) {
    std::cout << "idle resident memory, kestrune - bare Qt window: " << (idleRss - bareIdleRss)
              << " MB (goal at most 25 MB)\n";
  }
  benchmark::Shutdown();
  return 0;
}
