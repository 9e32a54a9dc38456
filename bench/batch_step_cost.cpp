// The run engine's own cost of one step: one batch, from the budget check through the status
// writes, the lock check, the screenshot session's before-and-after bracket, the per-step run
// (activation check, pointer-location ask, pointer check, permission check) and the executor
// call, to the outcome and the lock refresh. Every collaborator is a fake that answers at once,
// and the fixed pauses (the session's 2.5 s after a step, the activation waits) go to a fake
// sleeper and clock, so what is measured is the engine itself. Each kind of step is reported by
// the CPU time of the run thread that runs the loop (the real time beside it also holds the
// scheduling of the session's helper thread, which a busy machine stretches) against the 1 ms
// goal, as a multiple of the bare bracket (the session's before-and-after with the executor
// call alone inside), and with the number of platform calls it made per step (display
// readings, workspace reads and requests, captures, trust checks, route requests, executor
// calls).

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orchestrator/batch_executor.h"
#include "support/step_run_fixture.h"

namespace {

using namespace kestrune;

constexpr double kGoalMicroseconds = 1000;

class CountingExecutor final : public Executor {
 public:
  void execute(const ActionInstruction&, std::stop_token) override { ++calls; }
  std::atomic<long> calls{0};
};

ActionStep makeStep(std::string kind, std::string text, std::map<std::string, std::string> parameters) {
  ActionStep s;
  s.actionType = std::move(kind);
  s.text = std::move(text);
  s.parameters = std::move(parameters);
  return s;
}

struct Bench {
  Bench() {
    f.executorOverride = &executor;
    f.recordPublications = false;
  }

  long platformCalls() {
    return f.display.readings + f.workspace.calls + f.sessionCaptures + f.trust.checks() + executor.calls +
           askCaptures + routeRequests;
  }

  // Runs `perStep` once per benchmark iteration inside one run and reports the counters.
  void run(benchmark::State& state, const std::function<void(RunContext&, StepServices&)>& perStep) {
    long before = 0;
    f.inRun([&](RunContext& run, StepServices& services) {
      services.routes.captureMainDisplay = [this] {
        ++askCaptures;
        return ScreenshotFrame{Uuid::random(), {}, {1}, "image/webp", 1, 1, std::nullopt};
      };
      services.routes.clickPoint = [this](const ActionInstruction&, const ScreenshotFrame&, std::stop_token) {
        ++routeRequests;
        return BackendGateway::MouseClickResponse{0.5, 0.5, 0.95};
      };
      before = platformCalls();
      for (auto _ : state) {
        perStep(run, services);
        f.sleeper.clear();
      }
    });
    const double steps = static_cast<double>(state.iterations());
    state.counters["platform_calls_per_step"] = static_cast<double>(platformCalls() - before) / steps;
    state.counters["executor_calls_per_step"] = static_cast<double>(executor.calls) / steps;
  }

  void batches(benchmark::State& state, const ActionStep& step) {
    run(state, [&](RunContext& run, StepServices& services) {
      BatchExecutionResult r = executeBatch(run, services, step, {}, {}, {}, 0);
      if (r.stopReason != BatchStopReason::batchCompleted) state.SkipWithError("the step did not complete");
      benchmark::DoNotOptimize(r);
    });
  }

  testing::StepRunFixture f;
  CountingExecutor executor;
  std::atomic<long> askCaptures{0};
  std::atomic<long> routeRequests{0};
};

// The floor: the session's bracket around a bare executor call, with no engine around it.
void BareBracket(benchmark::State& state) {
  Bench b;
  const ActionInstruction instruction{ActionType::Kind::mouseLeftClick, "Text Editor", {{"x", "1"}, {"y", "1"}}};
  b.run(state, [&](RunContext& run, StepServices&) {
    auto recording = run.orchestrator().screenshotSession().recordStepScreenshots(
        [&] {
          run.orchestrator().executor().execute(instruction, run.stopToken());
          return Observation{"done", std::nullopt, b.f.clock.now()};
        },
        run.screenshotPermissionCallbacks(), run.stopToken());
    benchmark::DoNotOptimize(recording);
  });
}

// A click as planned: normalized point, checked on the display, no activation.
void PlannedClick(benchmark::State& state) {
  Bench b;
  b.batches(state, makeStep("mouseLeftClick", "Text Editor",
                            {{"normalizedCoordinates", "true"}, {"coordinateSpace", "normalized"}, {"x", "500"},
                             {"y", "500"}, {"intent", "Save"}, {"confidence", "0.95"},
                             {"plannedDisplayText", "Click Save"}, {"app", "Text Editor"}}));
}

// An unsure click: the point comes from the click-point route first.
void AskedClick(benchmark::State& state) {
  Bench b;
  b.batches(state, makeStep("mouseLeftClick", "Text Editor",
                            {{"normalizedCoordinates", "true"}, {"coordinateSpace", "normalized"}, {"x", "500"},
                             {"y", "500"}, {"intent", "Save"}, {"confidence", "0.5"}, {"app", "Text Editor"}}));
}

// Typing: the typing target (already frontmost) is checked first.
void Typing(benchmark::State& state) {
  Bench b;
  b.batches(state, makeStep("typeText", "Text Editor", {{"app", "Text Editor"}, {"text", "hello"}}));
}

// A scroll: its area resolved and added, its application checked.
void Scroll(benchmark::State& state) {
  Bench b;
  b.batches(state, makeStep("scrollUpDown", "Text Editor",
                            {{"app", "Text Editor"}, {"direction", "down"},
                             {"scrollArea", R"({"x":0,"y":0,"width":500,"height":500})"}}));
}

BENCHMARK(BareBracket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PlannedClick)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(AskedClick)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Typing)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Scroll)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Keeps each benchmark's CPU time per iteration beside the real time: the loop runs on the run
// thread, so its CPU time is the engine's own work; the real time adds the scheduling of the
// session's helper thread, which a loaded machine stretches.
class CpuTimeReporter : public kestrune::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) cpu_[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    RatioReporter::ReportRuns(runs);
  }
  double cpu(const std::string& name) const {
    for (const auto& [full, t] : cpu_)
      if (full == name || full.rfind(name + "/", 0) == 0) return t;
    return 0;
  }

 private:
  std::map<std::string, double> cpu_;
};

int main(int argc, char** argv) {
  CpuTimeReporter reporter;
  const int status = kestrune::bench::runWithRatios(argc, argv, reporter);
  const double floor = reporter.cpu("BareBracket");
  for (const char* name : {"PlannedClick", "AskedClick", "Typing", "Scroll"}) {
    const double perStep = reporter.cpu(name);  // microseconds (the benchmarks' unit)
    if (perStep <= 0) continue;
    std::printf(
        "engine cost per step, %-13s %8.1f us CPU = %.3f of the 1 ms goal (%s); %.2fx the bare bracket; %.1f us "
        "real\n",
        name, perStep, perStep / kGoalMicroseconds, perStep <= kGoalMicroseconds ? "met" : "MISSED",
        floor > 0 ? perStep / floor : 0.0, reporter.time(name));
  }
  return status;
}
