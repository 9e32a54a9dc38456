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
using kestrune::bench::startOnce;

std::string privateHome();

constexpr int kStarts = 15;

// Both programs' starts, taken in turn; each benchmark then reports its own.
struct Starts {
  std::vector<Outcome> bare;
  std::vector<Outcome> kestrune;
  std::string problem;
};

const Starts& starts() {
  static const Starts measured = [] {
    Starts s;
    if (std::getenv("DISPLAY") == nullptr) {
      s.problem = "needs an X display (scripts/desktop-session)";
      return s;
    }
    const std::string home = privateHome();
    const std::vector<std::string> kestruneEnvironment = kestrune::bench::quietProgramEnvironment(home + "/config", home + "/cache");
    for (int i = 0; i < kStarts; ++i) {
      const std::optional<Outcome> bare = startOnce(KESTRUNE_BARE_QT_WINDOW, {});
      const std::optional<Outcome> kestrune = startOnce(KESTRUNE_APP_PROGRAM, kestruneEnvironment);
      if (!bare || !kestrune) {
        s.problem = "a program did not paint its window";
        return s;
      }
      s.bare.push_back(*bare);
      s.kestrune.push_back(*kestrune);
    }
    return s;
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
  report(state, starts().bare);
  bareIdleRss = state.counters["idle_rss_MB"];
}

void BM_KestruneStart(benchmark::State& state) {
  report(state, starts().kestrune);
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
