#pragma once

// A chat model with its run presence and permissions on the virtual clock, every desktop effect
// recorded.

#include <gtest/gtest.h>

#include <memory>

#include "app/chat_fakes.h"
#include "app/presence_fakes.h"
#include "support/diagnostic_recorder.h"

namespace kestrune::testing {

class PresenceTest : public ::testing::Test {
 protected:
  VirtualEventLoop loop;
  Events events;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  PresenceOrchestrator orchestrator{events};
  RecordingWindow window{events};
  RecordingVignette vignette{events};
  RecordingStopSurface stop;
  FakePermissionChecks checks;
  RecordingDialogs dialogs;
  ManualWork work{loop};
  LoopSleeper sleeper{loop};
  DesktopPermissionPrompts prompts{{checks, loop, dialogs, work, [] { return false; }}};
  DiagnosticRecorder diagnostics;
  std::unique_ptr<ChatModel> model = std::make_unique<ChatModel>(ChatModelServices{
      loop, loop.clock(), gate, summarizer, orchestrator, diagnostics.writer(),
      ChatPresenceServices{&window, &vignette, &checks, &prompts, &dialogs, &work, &sleeper, nullptr, &stop}});

  // Runs posted work and held blocking jobs until neither is left.
  void settle() {
    do {
      loop.runPending();
    } while (work.runAll() > 0);
  }
  // Moves the clock, settling after every timer.
  void advance(Duration d) {
    const SteadyTime target = loop.now() + d;
    settle();
    while (loop.now() < target) {
      const Duration step = std::min<Duration>(std::chrono::milliseconds(50), target - loop.now());
      loop.advance(step);
      settle();
    }
  }
  void start() {
    ASSERT_TRUE(orchestrator.startRun("open the report"));
    settle();
  }
};

}  // namespace kestrune::testing
