#pragma once

// A console reporter that also remembers each benchmark's time per iteration, so a benchmark
// executable can print ratios against a baseline measured in the same run.

#include <benchmark/benchmark.h>

#include "platform/initialize.h"

#include <iostream>
#include <map>
#include <string>

namespace kestrune::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the first benchmark whose name starts with `name` (arguments follow a "/").
  double time(const std::string& name) const {
    for (const auto& [full, t] : times_)
      if (full == name || full.rfind(name + "/", 0) == 0) return t;
    return 0;
  }
  void printRatio(const std::string& label, const std::string& measured, const std::string& baseline,
                  double goal = 0) const {
    const double m = time(measured), b = time(baseline);
    if (m <= 0 || b <= 0) return;
    std::cout << label << ": " << m / b;
    if (goal > 0) std::cout << " (goal at most " << goal << ")";
    std::cout << "\n";
  }

 private:
  std::map<std::string, double> times_;
};

// Runs the registered benchmarks with the given reporter, which then holds the times for ratios.
// A benchmark program's main for results without ratios: the platform first, then the runs.
inline int runPlain(int argc, char** argv) {
  platform::initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

inline int runWithRatios(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  platform::initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kestrune::bench
