// The launch's permission chain on the virtual clock, over the window's fake readings and the
// prompts' recorded dialogs: the accessibility question comes once, 3 s after the start; the
// rest of the chain waits on the window's own readings and follows once, right after a grant.

#include "app/model/launch_permission_chain.h"

#include "app/presence_fixture.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

class LaunchChainTest : public PresenceTest {
 protected:
  int captures = 0;
  std::unique_ptr<LaunchPermissionChain> chain = std::make_unique<LaunchPermissionChain>(
      LaunchPermissionChain::Services{loop, *model, prompts, work, [this](std::stop_token) { ++captures; }});

  // The window is up (its readings run) and the launch starts the chain.
  void launch() {
    model->windowShown();
    settle();
    chain->start();
    chain->start();  // a second launch call starts nothing
  }
};

TEST_F(LaunchChainTest, WithAccessibilityOffTheQuestionComesOnceAndTheRestFollowsTheGrant) {
  checks.capture = ScreenCaptureAccess::unavailable;
  launch();
  advance(launchPermissionDelay - 100ms);
  EXPECT_TRUE(dialogs.questions.empty());
  advance(100ms);
  ASSERT_EQ(dialogs.questions.size(), 1u);

  // A long wait for the user: no second question, nothing further, and every trust reading is
  // the window's own (one per refresh), none taken for the chain.
  const int readingsBefore = checks.trustReadings;
  advance(60s);
  EXPECT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(checks.trustReadings - readingsBefore, 60s / accessibilityRefreshInterval);
  EXPECT_TRUE(dialogs.help.empty());
  EXPECT_EQ(checks.terminalLookups, 0);
  EXPECT_EQ(captures, 0);

  // The user agrees: the bus goes on, the window's next reading sees it and the chain ends with
  // the screen-capture request, the terminal step and the capture, once each.
  dialogs.questions[0](true);
  advance(accessibilityRefreshInterval);
  EXPECT_TRUE(model->permissionStatus().accessibilityGranted);
  EXPECT_EQ(dialogs.help, (std::vector{PermissionHelpTopic::screenRecording}));
  EXPECT_EQ(checks.terminalLookups, 1);
  EXPECT_EQ(captures, 1);

  // Revoked and granted again later: the chain is over.
  checks.trusted = false;
  advance(2s);
  checks.trusted = true;
  advance(2s);
  EXPECT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.help.size(), 1u);
  EXPECT_EQ(checks.terminalLookups, 1);
  EXPECT_EQ(captures, 1);
}

TEST_F(LaunchChainTest, WithAccessibilityOnItGoesStraightOnAfterThePauseWithoutAQuestion) {
  checks.trusted = true;
  launch();
  advance(launchPermissionDelay - 100ms);
  EXPECT_EQ(checks.terminalLookups, 0);
  EXPECT_EQ(captures, 0);
  advance(100ms);
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_TRUE(dialogs.help.empty());  // screen capture works: nothing to explain
  EXPECT_EQ(checks.terminalLookups, 1);
  EXPECT_EQ(captures, 1);
  advance(10s);
  EXPECT_EQ(captures, 1);
}

TEST_F(LaunchChainTest, AChainThatGoesBeforeItsTimeAsksNothingAndHearsNothingMore) {
  launch();
  chain.reset();  // shut down during the pause
  advance(launchPermissionDelay);
  EXPECT_TRUE(dialogs.questions.empty());

  chain = std::make_unique<LaunchPermissionChain>(
      LaunchPermissionChain::Services{loop, *model, prompts, work, [this](std::stop_token) { ++captures; }});
  chain->start();
  advance(launchPermissionDelay);
  ASSERT_EQ(dialogs.questions.size(), 1u);
  chain.reset();  // shut down while waiting for the grant
  checks.trusted = true;
  advance(1s);
  EXPECT_TRUE(model->permissionStatus().accessibilityGranted);
  EXPECT_EQ(checks.terminalLookups, 0);
  EXPECT_EQ(captures, 0);
}

}  // namespace
}  // namespace kestrune::testing
