// The syntax check and the answer cleanup on 1 MB model answers, each reported as a ratio to the
// bare JSON reader on the same text (measured in the same run).

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/json_syntax_validator.h"
#include "platform/initialize.h"

namespace {

using namespace kestrune;

// A decision-shaped object of about 1 MB: many element records, with plain ASCII labels or with
// labels in several scripts (combining marks, CJK, emoji), as accessibility trees deliver them.
std::string answerObject(bool mixedScripts) {
  const std::vector<std::string> labels =
      mixedScripts ? std::vector<std::string>{"Gr\u00fc\u00dfe \u201Ean alle\u201C", "\u4fdd\u5b58\u6587\u4ef6",
                                              "Cafe\u0301 \U0001F600", "\u0417\u0430\u043a\u0440\u044b\u0442\u044c"}
                   : std::vector<std::string>{"Save file", "Open recent", "Close window", "Print preview"};
  std::string out = "{\"actionType\":\"mouseLeftClick\",\"parameters\":{\"x\":\"500\",\"y\":\"120\"},\"elements\":[";
  for (int i = 0; out.size() < (1u << 20); ++i) {
    if (i > 0) out += ",\n  ";
    out += "{\"id\":\"e" + std::to_string(i) + "\",\"role\":\"AXButton\",\"title\":\"" + labels[i % labels.size()] +
           "\",\"frame\":[12.5,40,96,24],\"enabled\":true,\"value\":null}";
  }
  out += "]}";
  return out;
}

const std::string& input(bool mixed) {
  static const std::string ascii = answerObject(false);
  static const std::string mixedText = answerObject(true);
  return mixed ? mixedText : ascii;
}

const std::string& proseAnswer(bool mixed) {
  static const std::string ascii = "Here is my decision:\n```json\n" + input(false) + "\n```\nDone.";
  static const std::string mixedText = "Here is my decision:\n```json\n" + input(true) + "\n```\nDone.";
  return mixed ? mixedText : ascii;
}

void Reader(benchmark::State& state) {
  const std::string& text = input(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Validator(benchmark::State& state) {
  const std::string& text = input(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(JSONSyntaxValidator::validate(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Extraction from prose and fence, all three repairs and the surrogate cleanup.
void Cleanup(benchmark::State& state) {
  const std::string& text = proseAnswer(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(sanitizeModelText(repairJSONText(extractJSONObjectText(text))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Reader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Validator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Cleanup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prints every benchmark's time as a multiple of the reader's time on the same input.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* arg : {"0", "1"}) {
      const auto base = times_.find(std::string("Reader/") + arg);
      if (base == times_.end() || base->second <= 0) continue;
      for (const char* name : {"Validator", "Cleanup"}) {
        const auto it = times_.find(std::string(name) + "/" + arg);
        if (it == times_.end()) continue;
        std::printf("%-10s %s input: %.2fx the bare reader\n", name, arg[0] == '0' ? "ASCII" : "mixed-script",
                    it->second / base->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  RatioReporter reporter;
  return kestrune::bench::runWithRatios(argc, argv, reporter);
}
