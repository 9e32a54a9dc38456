#include "orchestrator/accessibility_wait.h"

#include <gtest/gtest.h>

#include "support/execution_fakes.h"

namespace kestrune {
namespace {

// Trust that is granted at the n-th check (never when n is 0) and may request a stop at a
// given check instead.
class ScriptedTrust final : public platform::AccessibilityTrust {
 public:
  bool isProcessTrusted() override {
    ++checks;
    if (stopAtCheck == checks) stop.request_stop();
    return grantAtCheck != 0 && checks >= grantAtCheck;
  }
  int grantAtCheck = 0;
  int stopAtCheck = 0;
  int checks = 0;
  std::stop_source stop;
};

struct WaitRecord {
  int shown = 0;
  int cleared = 0;
  int abandoned = 0;
};

struct WaitFixture {
  ScriptedTrust trust;
  testing::FakePermissionPrompts prompts;
  FakeSleeper sleeper;
  WaitRecord record;
  bool run() {
    const AccessibilityWaitSteps steps{
        .trust = trust,
        .prompts = &prompts,
        .sleeper = sleeper,
        .showMissing = [this] { ++record.shown; },
        .clearWait = [this] { ++record.cleared; },
        .abandonWait = [this] { ++record.abandoned; },
    };
    return waitForAccessibilityPermission(steps, trust.stop.get_token());
  }
};

TEST(AccessibilityWaitTest, PromptsOnceAndPollsUntilGranted) {
  struct Case {
    int grantAtCheck;
    int pauses;
  };
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{6, 5}}) {
    WaitFixture f;
    f.trust.grantAtCheck = c.grantAtCheck;
    EXPECT_TRUE(f.run());
    EXPECT_EQ(f.sleeper.pauses(), std::vector<Duration>(c.pauses, kAccessibilityPollInterval));
    const bool waited = c.pauses > 0;
    // Already trusted: nothing is shown or asked; otherwise one prompt and one announcement.
    EXPECT_EQ(f.prompts.forces, waited ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_EQ(f.record.shown, waited ? 1 : 0);
    EXPECT_EQ(f.record.cleared, waited ? 1 : 0);
    EXPECT_EQ(f.record.abandoned, 0);
  }
}

TEST(AccessibilityWaitTest, StopEndsTheWaitWithoutTheStep) {
  WaitFixture f;
  f.trust.stopAtCheck = 3;
  EXPECT_FALSE(f.run());
  EXPECT_EQ(f.trust.checks, 3);  // no further check after the stopped pause
  EXPECT_EQ(f.sleeper.pauses().size(), 3u);
  EXPECT_EQ(f.record.abandoned, 1);
  EXPECT_EQ(f.record.cleared, 0);

  WaitFixture stoppedBefore;
  stoppedBefore.trust.stop.request_stop();
  EXPECT_FALSE(stoppedBefore.run());
  EXPECT_EQ(stoppedBefore.trust.checks, 0);
  EXPECT_EQ(stoppedBefore.record.shown, 0);
}

}  // namespace
}  // namespace kestrune
