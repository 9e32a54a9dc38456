// The decision loop's own cost per turn with zero-latency fakes: decisions, batches and memory
// answers come back at once and the fake clock takes the place of every pause, so what is left
// is the loop itself (request building, the status notices and their observer deliveries, the
// memory entry, the carry). A run of 50 turns is measured against a run of one turn in the same
// process; the difference per turn is reported against the 1 ms goal.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <iostream>

#include "foundation/numbers.h"

#include "support/decision_loop_fakes.h"

namespace {

using namespace kestrune;
using testing::DecisionLoopFixture;

void runTurns(benchmark::State& state, int turns) {
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<DecisionLoopFixture>();
    f->decisions.setFallback([turns](const DecisionRequest& r) {
      return r.stepNumber >= turns ? testing::finalNote() : testing::decisionOf("typeText", {{"text", "x"}});
    });
    state.ResumeTiming();
    if (!f->runToEnd("benchmark the loop")) state.SkipWithError("the run did not end");
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["turns"] = turns;
}

void RunOfOneTurn(benchmark::State& state) { runTurns(state, 1); }
void RunOfFiftyTurns(benchmark::State& state) { runTurns(state, 50); }

BENCHMARK(RunOfOneTurn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(RunOfFiftyTurns)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  kestrune::bench::RatioReporter reporter;
  if (const int rc = kestrune::bench::runWithRatios(argc, argv, reporter); rc != 0) return rc;
  const double one = reporter.time("RunOfOneTurn");
  const double fifty = reporter.time("RunOfFiftyTurns");
  if (one > 0 && fifty > 0) {
    const double perTurnMicroseconds = (fifty - one) / 49;
    std::cout << "loop overhead per turn: " << kestrune::numbers::fixedText(perTurnMicroseconds, 1)
              << " us (goal under 1000 us)\n";
    reporter.printRatio("50 turns / 1 turn", "RunOfFiftyTurns", "RunOfOneTurn");
  }
  return 0;
}
