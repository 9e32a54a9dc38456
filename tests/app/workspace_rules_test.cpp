/*
 * Checks the workspace's pure rules against fixed inputs: when the composer is ready, enabled or
 * able to submit, which loading row the transcript shows and its text, which messages get rows and
 * title lines, paddings and widths for a given size, and the accent colour of an action kind. It
 * also checks how the intro's typing steps react to permission readings and to the start of the
 * conversation.
 */
#include "app/model/workspace_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Each constant clears at most one of the two flags, so the absence of each permission is checked
// on its own.
constexpr PermissionStatus kBoth{true, true};
constexpr PermissionStatus kNoScreen{false, true};
constexpr PermissionStatus kNoAccessibility{true, false};

TEST(WorkspaceRules, ComposerTakesInputOnlyWhenReadyAndUnlocked) {
  struct Case {
    bool introComplete;
    PermissionStatus status;
    bool locked;
    bool ready;
    bool enabled;
  };
  // Ready needs the intro complete and both flags set; enabled also needs the lock off, so the
  // last case is ready yet not enabled.
  const Case cases[] = {
      {false, kBoth, false, false, false},           // the intro still types
      {true, kBoth, false, true, true},              // ready
      {true, kNoScreen, false, false, false},        // a permission missing
      {true, kNoAccessibility, false, false, false},
      {true, kBoth, true, true, false},              // locked after a refused request, whatever else holds
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composerReady(c.introComplete, c.status), c.ready);
    EXPECT_EQ(composerEnabled(c.introComplete, c.status, c.locked), c.enabled);
  }
}

// Any run of spaces, tabs and newlines counts as blank, and a composer that is not ready refuses
// even real text.
TEST(WorkspaceRules, SubmitNeedsAReadyComposerAndANonBlankText) {
  EXPECT_TRUE(composerAcceptsSubmit(true, "  hello  "));
  EXPECT_FALSE(composerAcceptsSubmit(true, "   "));
  EXPECT_FALSE(composerAcceptsSubmit(true, "\n\t \n"));
  EXPECT_FALSE(composerAcceptsSubmit(true, ""));
  EXPECT_FALSE(composerAcceptsSubmit(false, "hello"));
}

TEST(WorkspaceRules, FirstApplicableLoadingRow) {
  using Row = TranscriptLoadingRow;
  struct Case {
    TranscriptActivity activity;
    Row row;
  };
  // The flags are read by position: the first wins over all, the second over all but the first;
  // with both off, the third gives executing unless the fourth is set, which gives gateThinking
  // with the fifth set and none without it; with the third off, the fifth alone gives
  // gateThinking.
  const Case cases[] = {
      {{}, Row::none},
      {{true, true, true, false, true}, Row::waitingForPermission},  // even while the run waits for the user
      {{false, true, true, false, true}, Row::waitingForResponse},   // even while the gate or a run is busy
      {{false, false, true, false, true}, Row::executing},
      {{false, false, true, true, true}, Row::gateThinking},         // a report appears: the gate row instead
      {{false, false, true, true, false}, Row::none},
      {{false, false, false, false, true}, Row::gateThinking},
  };
  for (const auto& c : cases) EXPECT_EQ(transcriptLoadingRow(c.activity), c.row);
  EXPECT_EQ(loadingRowText(Row::waitingForPermission), "Waiting for permission...");
  EXPECT_EQ(loadingRowText(Row::waitingForResponse), "Waiting for your response...");
  EXPECT_EQ(loadingRowText(Row::executing), "Executing...");
  // The gate row has no text of its own.
  EXPECT_EQ(loadingRowText(Row::gateThinking), "");
}

TEST(WorkspaceRules, HiddenMessagesGetNoRowAndOnlyActionsShowTitles) {
  std::vector<ChatMessage> messages(4);
  messages[1].isHidden = true;
  messages[3].isHidden = true;
  // The indexes point into the full list rather than counting visible rows, so hidden entries 1
  // and 3 leave 0 and 2.
  EXPECT_EQ(visibleMessageIndexes(messages), (std::vector<std::size_t>{0, 2}));

  ChatMessage m;
  m.title = "Typing";
  for (auto role : {ChatRole::user, ChatRole::assistant}) {
    m.role = role;
    EXPECT_FALSE(showsTitleLine(m));
  }
  // Only an action with a non-empty title shows the line; an empty title and a reset one count
  // alike.
  m.role = ChatRole::action;
  EXPECT_TRUE(showsTitleLine(m));
  m.title = "";
  EXPECT_FALSE(showsTitleLine(m));
  m.title.reset();
  EXPECT_FALSE(showsTitleLine(m));
}

TEST(WorkspaceRules, PaddingsAndWidths) {
  EXPECT_DOUBLE_EQ(heroTopPadding(500), 110);
  EXPECT_DOUBLE_EQ(permissionCardTopPadding(500, false), 25);
  EXPECT_DOUBLE_EQ(permissionCardTopPadding(500, true), 18);
  EXPECT_DOUBLE_EQ(heroTopPadding(1200), 170);
  EXPECT_DOUBLE_EQ(permissionCardTopPadding(1200, false), 44);
  EXPECT_DOUBLE_EQ(permissionCardTopPadding(1200, true), 32);
  // 604.8 and 518.4 are 0.84 and 0.72 of 720; at 2000 those shares would give 1680 and 1440, so
  // the expected 900 and 700 act as upper limits.
  EXPECT_DOUBLE_EQ(indicatorMaxWidth(720), 604.8);
  EXPECT_DOUBLE_EQ(userBubbleMaxWidth(720), 518.4);
  EXPECT_DOUBLE_EQ(indicatorMaxWidth(2000), 900);
  EXPECT_DOUBLE_EQ(userBubbleMaxWidth(2000), 700);
}

TEST(WorkspaceRules, AccentColourOfActionKinds) {
  EXPECT_EQ(actionKindAccentColor("typeText"), (AccentColor{0, 0.72, 0.18}));
  EXPECT_EQ(actionKindAccentColor("mouseRightClick"), (AccentColor{1, 0.05, 0.16}));
  EXPECT_EQ(actionKindAccentColor("TYPETEXT"), (AccentColor{0, 0.72, 0.18}));  // the parser ignores case
  EXPECT_EQ(actionKindAccentColor("statusNote"), (AccentColor{0.58, 0.84, 0}));
  EXPECT_EQ(actionKindAccentColor("teleport"), std::nullopt);
  EXPECT_EQ(actionKindAccentColor(""), std::nullopt);
}

TEST(WorkspaceIntro, TypesOnceWhenBothPermissionsAreGranted) {
  WorkspaceIntro intro("Hi 👋🏽", "Go");
  // H, i and the space make 3, the toned hand 1 more, and Go makes 2.
  EXPECT_EQ(intro.stepCount(), 6u);  // the waving hand with its skin tone is one character
  EXPECT_FALSE(intro.permissionsChanged(false));
  EXPECT_FALSE(intro.hasStartedIntro());
  // permissionsChanged returns true only on the call that starts the typing, here the first
  // reading with both granted.
  EXPECT_TRUE(intro.permissionsChanged(true));
  EXPECT_TRUE(intro.isTyping());
  // typeSteps takes the total steps typed so far, not an increment: 4 ends the headline, 5 adds G,
  // 6 ends the intro.
  intro.typeSteps(4);
  EXPECT_EQ(intro.typedHeadline(), "Hi 👋🏽");
  EXPECT_EQ(intro.typedSubheadline(), "");
  intro.typeSteps(5);
  EXPECT_EQ(intro.typedSubheadline(), "G");
  EXPECT_FALSE(intro.isIntroComplete());
  intro.typeSteps(6);
  EXPECT_TRUE(intro.isIntroComplete());
  // Revoking and granting again does not replay it.
  EXPECT_FALSE(intro.permissionsChanged(false));
  EXPECT_FALSE(intro.permissionsChanged(true));
  EXPECT_EQ(intro.typedHeadline(), "Hi 👋🏽");
  EXPECT_EQ(intro.typedSubheadline(), "Go");
}

TEST(WorkspaceIntro, ARevokedPermissionFinishesTheTypingAtOnce) {
  WorkspaceIntro intro("What should Kestrune do?", "You set the goal. Kestrune acts.");
  ASSERT_TRUE(intro.permissionsChanged(true));
  intro.typeSteps(3);
  EXPECT_EQ(intro.typedHeadline(), "Wha");
  // A false reading during the typing returns false yet jumps both texts to their ends.
  EXPECT_FALSE(intro.permissionsChanged(false));
  EXPECT_TRUE(intro.isIntroComplete());
  EXPECT_EQ(intro.typedHeadline(), "What should Kestrune do?");
  EXPECT_EQ(intro.typedSubheadline(), "You set the goal. Kestrune acts.");
  // A repeated reading of the same value changes nothing.
  EXPECT_FALSE(intro.permissionsChanged(false));
}

TEST(WorkspaceIntro, EmptyTextsCompleteAtOnceAndTheConversationStartsOnce) {
  WorkspaceIntro intro("", "");
  EXPECT_TRUE(intro.permissionsChanged(true));
  EXPECT_TRUE(intro.isIntroComplete());
  EXPECT_FALSE(intro.hasStartedConversation());
  // Only the first call starts it; a later one returns false.
  EXPECT_TRUE(intro.startConversation());
  EXPECT_FALSE(intro.startConversation());
  EXPECT_TRUE(intro.hasStartedConversation());
}

}  // namespace
}  // namespace kestrune
