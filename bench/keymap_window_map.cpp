// How long a newly started window takes to be mapped by the window manager (openbox in the
// virtual desktop) right after 300 characters without a key were typed into the GTK input
// fixture, against the same window started with no typing before it, in the same process.
// Every keymap change makes the window manager read the keymap again and grab its keys anew;
// changes it still has to work through hold up the new window. Reported: the ratio of the two
// delays (goal at most 1.5). Needs the virtual desktop:
//   scripts/desktop-session build/dev/bench/bench_keymap_window_map

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "execution/system_executor.h"
#include "foundation/text.h"
#include "platform/desktop.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"
#include "support/fixture_app.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
constexpr int kCharacters = 300;

// 300 CJK characters (no key on the virtual desktop's layout), 140 different ones.
std::string keylessText() {
  std::u32string text;
  for (int i = 0; i < kCharacters; ++i) text += static_cast<char32_t>(0x4E00 + (i * 11) % 140);
  return text::fromUTF32(text);
}

// Creates and maps a top-level window on a connection of its own; the time until the server
// reports it mapped (the window manager maps it after it has dealt with the request), or
// nothing after 60 s.
std::optional<std::chrono::nanoseconds> mapNewWindow() {
  ::Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 240, 120, 0, 0, 0);
  XSelectInput(dpy, w, StructureNotifyMask);
  XMapWindow(dpy, w);
  XFlush(dpy);
  std::optional<std::chrono::nanoseconds> delay;
  const auto deadline = start + 60s;
  while (!delay && std::chrono::steady_clock::now() < deadline) {
    while (!delay && XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify && e.xmap.window == w) delay = std::chrono::steady_clock::now() - start;
    }
    if (delay) break;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, 50);
  }
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
  return delay;
}

struct Desktop {
  std::unique_ptr<testing::FixtureApp> app;
  std::unique_ptr<platform::Desktop> desktop = platform::create();
  std::unique_ptr<platform::Input> input = std::move(desktop->input);
  std::shared_ptr<platform::Display> display = desktop->display;
  platform::FakeAccessibilityTrust trustedForTheBench{true};
  platform::AccessibilityTrust* trust = &trustedForTheBench;
  testing::FakeAppLauncher launcher;
  testing::FakeShellCommandRunner shell;
  std::unique_ptr<SystemExecutor> executor;

  // The fixture's entry focused; false (with the reason in `error`) when that cannot be had.
  bool start(std::string& error) {
    if (std::getenv("DISPLAY") == nullptr) {
      error = "needs the virtual desktop (scripts/desktop-session)";
      return false;
    }
    const std::string path = testing::inputGtkFixturePath();
    if (path.empty()) {
      error = "GTK fixture not built";
      return false;
    }
    app = std::make_unique<testing::FixtureApp>(std::vector<std::string>{path});
    const auto boxes = app->waitUntilReady(15s);
    if (!boxes || !boxes->count("entry")) {
      error = "the GTK fixture did not come up";
      return false;
    }
    executor = std::make_unique<SystemExecutor>(SystemExecutor::Services{*input, *display, *trust, launcher, shell});
    if (!executor->hasEventSource()) {
      error = "no XTest event source";
      return false;
    }
    const auto& entry = boxes->at("entry");
    executor->leftClick(entry.centreX(), entry.centreY());
    std::this_thread::sleep_for(200ms);
    return true;
  }

  // Types the text with the fixture's reports read meanwhile (a fixture blocked on a full pipe
  // would stall), then selects it all so the next text replaces it.
  void type(const std::string& text) {
    auto typing = std::async(std::launch::async, [&] { executor->typeText(text); });
    while (typing.wait_for(0s) != std::future_status::ready) app->takeLines(100ms);
    typing.get();
    executor->postKeyboardShortcut("cmd+a");
  }
};

void BM_MapWindowWithoutTyping(benchmark::State& state) {
  Desktop desktop;
  std::string error;
  if (!desktop.start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    const auto delay = mapNewWindow();
    if (!delay) {
      state.SkipWithError("the window was never mapped");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*delay).count());
    std::this_thread::sleep_for(300ms);
  }
}

void BM_MapWindowAfterTyping(benchmark::State& state) {
  Desktop desktop;
  std::string error;
  if (!desktop.start(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string text = keylessText();
  for (auto _ : state) {
    state.PauseTiming();
    desktop.type(text);
    state.ResumeTiming();
    const auto delay = mapNewWindow();
    if (!delay) {
      state.SkipWithError("the window was never mapped");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*delay).count());
    // Let the bindings be handed back before the next round.
    std::this_thread::sleep_for(1s);
  }
}

BENCHMARK(BM_MapWindowWithoutTyping)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MapWindowAfterTyping)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) {
  kestrune::bench::RatioReporter reporter;
  const int rc = kestrune::bench::runWithRatios(argc, argv, reporter);
  reporter.printRatio("map delay after typing / without typing", "BM_MapWindowAfterTyping",
                      "BM_MapWindowWithoutTyping", 1.5);
  return rc;
}
