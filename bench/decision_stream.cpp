// The decision stream on a 32 KB decision whose "parameters" object spans almost all of it,
// streamed as tool-call argument chunks of 4 and of 64 bytes. Reports the CPU time of the whole
// stream (every line parsed, the early hand-over, the end-of-stream steps) and the delay from
// the start of the line that closes "parameters" to the early callback, each as a multiple of
// parsing the same decision text once in full (measured in the same run).

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "backend/decision/decision_stream.h"
#include "foundation/json.h"
#include "platform/fake/fake_display.h"
#include "platform/initialize.h"

namespace {

using namespace kestrune;

// About 32 KB: typed text with braces, quotes, backslashes and non-ASCII letters inside the
// parameters, then a short note after them.
const std::string& decisionText() {
  static const std::string text = [] {
    std::string typed;
    for (int i = 0; typed.size() < 30000; ++i)
      typed += "line " + std::to_string(i) + ": {\"k\": [1, 2]} \\ caf\u00e9 \u2014 \u4fdd\u5b58\n";
    return json::write(json::Value{{"actionType", "typeText"},
                                   {"parameters", {{"text", typed}, {"app", "Editor"}}},
                                   {"thought", "type the report"}});
  }();
  return text;
}

std::string argumentsLine(std::string_view arguments) {
  return "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":" +
         json::write(json::Value(std::string(arguments))) + "}}]}}]}";
}

struct Stream {
  std::vector<std::string> lines;
  std::size_t closingLine = 0;  // the line whose chunk closes "parameters"
};

// The decision in chunks of about n bytes (never cutting a UTF-8 sequence), then "[DONE]".
Stream streamOf(std::size_t n) {
  const std::string& text = decisionText();
  const std::size_t end = *DecisionStreamAccumulator::parametersObjectEnd(text);
  Stream stream;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = std::min(text.size(), i + n);
    while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    if (i < end && end <= j) stream.closingLine = stream.lines.size();
    stream.lines.push_back(argumentsLine(std::string_view(text).substr(i, j - i)));
    i = j;
  }
  stream.lines.push_back("data: [DONE]");
  return stream;
}

void FullParse(benchmark::State& state) {
  const std::string& text = decisionText();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void StreamedDecision(benchmark::State& state) {
  const Stream stream = streamOf(static_cast<std::size_t>(state.range(0)));
  platform::FakeDisplay display{1, {0, 0, 1920, 1080}};
  using Steady = std::chrono::steady_clock;
  Steady::time_point closingStart, handedOver;
  double delayNanoseconds = 0;
  for (auto _ : state) {
    DecisionStreamReader reader(display, [&](const std::string&, const ParameterMap& parameters) {
      handedOver = Steady::now();
      benchmark::DoNotOptimize(parameters.size());
    });
    for (std::size_t i = 0; i < stream.lines.size(); ++i) {
      if (i == stream.closingLine) closingStart = Steady::now();
      if (!reader.consumeLine(stream.lines[i])) break;
    }
    benchmark::DoNotOptimize(reader.finish());
    delayNanoseconds += std::chrono::duration<double, std::nano>(handedOver - closingStart).count();
  }
  state.counters["lines"] = static_cast<double>(stream.lines.size());
  state.counters["handover_ns"] = benchmark::Counter(delayNanoseconds, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decisionText().size()));
}

BENCHMARK(FullParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamedDecision)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond);

// Prints the stream's CPU time and its hand-over delay as multiples of one full parse.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      Entry& entry = entries_[run.benchmark_name()];
      entry.cpuNanoseconds = run.GetAdjustedCPUTime() * 1e3;  // reported in microseconds
      if (const auto it = run.counters.find("handover_ns"); it != run.counters.end()) entry.handover = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = entries_.find("FullParse");
    if (base == entries_.end() || base->second.cpuNanoseconds <= 0) return;
    const double full = base->second.cpuNanoseconds;
    std::printf("one full parse of the %zu-byte decision: %.0f ns CPU\n", decisionText().size(), full);
    for (const char* name : {"StreamedDecision/4", "StreamedDecision/64"}) {
      const auto it = entries_.find(name);
      if (it == entries_.end()) continue;
      std::printf("%-20s whole stream %.2fx one full parse; closing chunk to callback %.3fx one full parse\n", name,
                  it->second.cpuNanoseconds / full, it->second.handover / full);
    }
  }

 private:
  struct Entry {
    double cpuNanoseconds = 0;
    double handover = 0;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  RatioReporter reporter;
  return kestrune::bench::runWithRatios(argc, argv, reporter);
}
