// Typing through the X11 back end: 200 mixed characters (letters, digits, punctuation, accented
// letters, CJK, emoji, symbols; about half of them have no key and go on spare keycodes) into
// the GTK input fixture, against a baseline of the executor's own 200 pauses of 12 ms run in
// the same process. Reported: the time per character beyond the pause and the ratio of the two
// runs. Needs the virtual desktop: scripts/desktop-session build/dev/bench/bench_x11_typing

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "execution/system_executor.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "platform/desktop.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"
#include "support/fixture_app.h"
#include "bench/ratio_reporter.h"
#include "platform/initialize.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
constexpr int kCharacters = 200;
constexpr auto kTypingPause = 12ms;

std::string mixedText() {
  const std::u32string pool = U"aZ5,é€中😀 ✓qW9.üß日ñ;Ωд@#[x]ÆY0-文🎉→";
  std::u32string text;
  for (int i = 0; i < kCharacters; ++i) text += pool[static_cast<std::size_t>(i) % pool.size()];
  return text::fromUTF32(text);
}

void BM_TypeMixedCharacters(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs the virtual desktop (scripts/desktop-session)");
    return;
  }
  const std::string path = testing::inputGtkFixturePath();
  std::unique_ptr<testing::FixtureApp> app;
  std::optional<std::map<std::string, testing::FixtureApp::Box>> boxes;
  if (!path.empty()) {
    app = std::make_unique<testing::FixtureApp>(std::vector<std::string>{path});
    boxes = app->waitUntilReady(15s);
  }
  std::unique_ptr<platform::Desktop> desktop = platform::create();
  std::unique_ptr<platform::Input>& input = desktop->input;
  std::shared_ptr<platform::Display>& display = desktop->display;
  platform::FakeAccessibilityTrust trust(true);
  testing::FakeAppLauncher launcher;
  testing::FakeShellCommandRunner shell;
  SystemExecutor executor({*input, *display, trust, launcher, shell});
  if (!executor.hasEventSource()) {
    state.SkipWithError("no XTest event source");
    return;
  }
  if (boxes && boxes->count("entry")) {
    const auto& entry = boxes->at("entry");
    executor.leftClick(entry.centreX(), entry.centreY());
    std::this_thread::sleep_for(200ms);
  }
  const std::string text = mixedText();
  std::chrono::nanoseconds pauses{0}, typing{0};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kCharacters; ++i) Sleeper::real().sleep(kTypingPause);
    const auto t1 = std::chrono::steady_clock::now();
    executor.postKeyboardShortcut("cmd+a");
    executor.typeText(text);
    const auto t2 = std::chrono::steady_clock::now();
    pauses += t1 - t0;
    typing += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double iterations = static_cast<double>(state.iterations());
  const double overheadMs =
      std::chrono::duration<double, std::milli>(typing - pauses).count() / iterations / kCharacters;
  state.counters["overhead_ms_per_char"] = overheadMs;
  state.counters["ratio_to_pauses"] = static_cast<double>(typing.count()) / static_cast<double>(pauses.count());
}

BENCHMARK(BM_TypeMixedCharacters)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) { return kestrune::bench::runPlain(argc, argv); }
