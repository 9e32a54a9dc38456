// The permission prompts called from several threads at once: one prompt between them, and the
// flags never held across a reading.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "app/presence_fakes.h"

namespace kestrune::testing {
namespace {

TEST(PermissionPromptsConcurrency, TwoThreadsAskingAtOnceGiveOnePrompt) {
  for (int round = 0; round < 200; ++round) {
    VirtualEventLoop loop;
    FakePermissionChecks checks;
    RecordingDialogs dialogs;
    ManualWork work{loop};
    DesktopPermissionPrompts prompts{{checks, loop, dialogs, work, [] { return false; }}};

    std::barrier together(2);
    std::vector<std::jthread> callers;
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back([&] {
        together.arrive_and_wait();
        EXPECT_FALSE(prompts.ensureAccessibilityTrusted(false));
        EXPECT_FALSE(prompts.ensureAccessibilityTrusted(false));
        prompts.promptTerminalAutomationOnce();
      });
    }
    // Meanwhile the GUI thread shows what was posted.
    while (loop.runPending() == 0 && dialogs.questions.empty()) std::this_thread::yield();
    callers.clear();
    loop.runPending();
    ASSERT_EQ(dialogs.questions.size(), 1u) << "round " << round;
    ASSERT_EQ(checks.terminalLookups, 1) << "round " << round;
  }
}

TEST(PermissionPromptsConcurrency, ForcedAndUnforcedCallsFromManyThreadsStayConsistent) {
  VirtualEventLoop loop;
  FakePermissionChecks checks;
  RecordingDialogs dialogs;
  ManualWork work{loop};
  DesktopPermissionPrompts prompts{{checks, loop, dialogs, work, [] { return false; }}};
  constexpr int kThreads = 6;
  constexpr int kCalls = 50;
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          prompts.ensureAccessibilityTrusted(t == 0 && i % 10 == 0);
          prompts.ensureScreenCaptureAccess(false);
          if (t == 1 && i == kCalls / 2) checks.trusted = true;
        }
      });
    }
  }
  loop.runPending();
  // At most one unforced prompt plus one per forced call, and at least the first.
  EXPECT_GE(dialogs.questions.size(), 1u);
  EXPECT_LE(dialogs.questions.size(), 1u + kCalls / 10);
  EXPECT_TRUE(dialogs.help.empty());  // capture works: nothing to explain
}

}  // namespace
}  // namespace kestrune::testing
