// How fast quitting the kestrune window stops a run that types and takes its surfaces off the
// screen: from SIGTERM, and from closing the window (Alt+F4), to the last key or click the X
// server made and to the last of the window, the glow and the Stop control leaving the screen,
// as the server's own record shows them. The median over the rounds; goal under 0.5 s each on a
// calm machine.
//
// The rounds are driven by quit_latency_run.sh (fake backend, GTK fixture, the program itself).
// Needs an X display (run it inside scripts/desktop-session) and a release build for numbers
// that mean anything. KESTRUNE_QUIT_ROUNDS sets the rounds of each way (5 by default).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

namespace {

constexpr double kGoalMs = 500;

struct Rounds {
  std::vector<double> inputMs;    // to the last synthetic input
  std::vector<double> surfacesMs;  // to the surfaces being gone
};

std::optional<std::map<std::string, Rounds>> measured;
bool roundsRun = false;

// Runs the script and reads its lines "quit WAY: last input N ms, surfaces gone M ms".
std::optional<std::map<std::string, Rounds>> runRounds() {
  ::setenv("KESTRUNE_BUILD_DIR", KESTRUNE_BUILD_DIR, 1);
  const std::string command = std::string("bash '") + KESTRUNE_QUIT_ROUNDS_SCRIPT + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  std::map<std::string, Rounds> rounds;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream words(line);
    std::string quit, way, last, input, ms, surfaces, gone;
    double inputMs = -1, surfacesMs = -1;
    words >> quit >> way >> last >> input >> inputMs >> ms >> surfaces >> gone >> surfacesMs;
    if (quit != "quit" || way.empty() || inputMs < 0 || surfacesMs < 0) continue;
    way.pop_back();  // the colon
    rounds[way].inputMs.push_back(inputMs);
    rounds[way].surfacesMs.push_back(surfacesMs);
  }
  if (::pclose(out) != 0 || rounds.empty()) return std::nullopt;
  return rounds;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void report(benchmark::State& state, const std::string& way) {
  if (!roundsRun) {
    roundsRun = true;
    measured = runRounds();
  }
  if (!measured || measured->count(way) == 0) {
    state.SkipWithError("the rounds did not complete (an X display is needed: scripts/desktop-session; see above)");
    return;
  }
  const Rounds& rounds = measured->at(way);
  const double input = median(rounds.inputMs), surfaces = median(rounds.surfacesMs);
  for (auto _ : state) state.SetIterationTime(std::max(std::max(input, surfaces), 1e-3) / 1000.0);
  state.counters["last_input_ms"] = input;
  state.counters["surfaces_gone_ms"] = surfaces;
  state.counters["rounds"] = static_cast<double>(rounds.inputMs.size());
}

void BM_QuitBySigterm(benchmark::State& state) { report(state, "sigterm"); }
void BM_QuitByClosingTheWindow(benchmark::State& state) { report(state, "close"); }

BENCHMARK(BM_QuitBySigterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitByClosingTheWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

std::string figures(const std::vector<double>& values) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1);
  for (std::size_t i = 0; i < values.size(); ++i) text << (i ? " " : "") << values[i];
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "bench_quit_latency needs an X display (scripts/desktop-session)\n";
  }
  benchmark::Initialize(&argc, argv);
  kestrune::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (measured) {
    std::cout << std::fixed << std::setprecision(1);
    for (const auto& [way, rounds] : *measured) {
      const std::string from = way == "sigterm" ? "SIGTERM" : "closing the window";
      std::cout << "quit, from " << from << " (median of " << rounds.inputMs.size() << " rounds): last input "
                << median(rounds.inputMs) << " ms, surfaces gone " << median(rounds.surfacesMs)
                << " ms (goal under " << kGoalMs << " ms each)\n"
                << "  rounds, last input ms: " << figures(rounds.inputMs)
                << "\n  rounds, surfaces gone ms: " << figures(rounds.surfacesMs) << "\n";
    }
  }
  benchmark::Shutdown();
  return 0;
}
