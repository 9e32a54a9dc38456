// The chat model's share of a 16 ms frame, on a transcript of 1,000 messages: one typewriter tick
// while a 20,000-character report is revealed, the start of that reveal (which splits the whole
// report into characters once), and sending a message (gate context, append, summary turn).
// Each is reported as its CPU time over the 16 ms frame budget.

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/chat_fakes.h"
#include "app/model/chat_model.h"
#include "foundation/text.h"

namespace {

using namespace kestrune;
using namespace kestrune::testing;

constexpr std::size_t kTranscriptMessages = 1000;
constexpr double kFrameNanoseconds = 16e6;

// About 20,000 characters of report prose with accents, an em dash and an emoji per line.
const std::string& reportText() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; text::graphemeCount(s) < 20000; ++i)
      s += "Step " + std::to_string(i) + ": renamed the caf\u00e9 r\u00e9sum\u00e9 \u2014 done \U0001F44D\U0001F3FD\n";
    return text::graphemePrefix(s, 20000);
  }();
  return text;
}

struct Chat {
  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  FakeOrchestrator orchestrator;
  std::unique_ptr<ChatModel> model;

  Chat() {
    model = std::make_unique<ChatModel>(
        ChatModelServices{loop, loop.clock(), gate, summarizer, orchestrator, [](LogChannel, std::string) {}});
    for (std::size_t i = 0; i < kTranscriptMessages; ++i) {
      ChatMessage m;
      m.role = i % 2 ? ChatRole::assistant : ChatRole::user;
      m.text = "message " + std::to_string(i) + " about the quarterly report and its figures";
      m.timestamp = loop.clock().now();
      model->transcript().appendMessage(std::move(m));
    }
  }
};

void RevealTick(benchmark::State& state) {
  Chat chat;
  std::size_t ticks = 0;
  auto startReport = [&] {
    chat.model->transcript().enqueueAssistantText(reportText(), chat.loop.clock().now(), false, true);
    chat.loop.runPending();
  };
  startReport();
  for (auto _ : state) {
    if (!chat.model->transcript().isRevealingAssistantMessages()) {
      state.PauseTiming();
      startReport();
      state.ResumeTiming();
    }
    chat.loop.advance(revealFrameInterval);
    ++ticks;
  }
  state.counters["ticks"] = static_cast<double>(ticks);
}

void RevealStart(benchmark::State& state) {
  Chat chat;
  for (auto _ : state) {
    chat.model->transcript().enqueueAssistantText(reportText(), chat.loop.clock().now(), false, true);
    chat.loop.runPending();
    state.PauseTiming();
    chat.loop.runUntilIdle();
    state.ResumeTiming();
  }
}

void SendMessage(benchmark::State& state) {
  auto chat = std::make_unique<Chat>();
  std::size_t sent = 0;
  for (auto _ : state) {
    if (++sent % kTranscriptMessages == 0) {  // keep the transcript near its size
      state.PauseTiming();
      chat = std::make_unique<Chat>();
      state.ResumeTiming();
    }
    chat->model->setComposerText("  please also attach the summary of the figures \n");
    chat->model->sendMessage();
    chat->loop.runPending();
  }
}

BENCHMARK(RevealTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(RevealStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(SendMessage)->Unit(benchmark::kMicrosecond);

// Prints each measurement's CPU time as a share of one 16 ms frame.
class FrameShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        cpuNanoseconds_[run.benchmark_name()] = run.GetAdjustedCPUTime() * 1e3;  // reported in microseconds
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("frame budget: 16 ms; transcript: %zu messages; report: %zu characters\n", kTranscriptMessages,
                text::graphemeCount(reportText()));
    for (const auto& [name, ns] : cpuNanoseconds_)
      std::printf("%-12s %.3f%% of a frame (%.2f us CPU)\n", name.c_str(), 100 * ns / kFrameNanoseconds, ns / 1e3);
  }

 private:
  std::map<std::string, double> cpuNanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  FrameShareReporter reporter;
  return kestrune::bench::runWithRatios(argc, argv, reporter);
}
