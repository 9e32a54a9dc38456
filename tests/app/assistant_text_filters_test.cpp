// Which step results become chat lines, and the step-failure apology.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/chat_fixture.h"

namespace kestrune::testing {
namespace {

// Builds an Observation with the given text; a receipt is set only when an action name is passed,
// so the userFacingText cases below can tell a plain result from one whose receipt names a given
// action.
Observation observation(std::string text, std::optional<std::string> actionName = {}) {
  Observation o;
  o.text = std::move(text);
  if (actionName) {
    AXActionReceipt receipt;
    receipt.actionName = *actionName;
    o.receipt = receipt;
  }
  return o;
}

// isCannedAssistantText matches whole fixed phrases regardless of case, but spacing and
// punctuation must be exact: "Working on it" without its period, a leading or trailing space, or
// an ASCII hyphen in place of the em dash all fail. isExecutionErrorText looks for markers
// anywhere in the text regardless of case ("lLm eRRoR" inside a longer line), yet "executor-error"
// and "the executor timed out" do not match. The empty text is neither.
TEST(AssistantTextFiltersTest, FixedPhrasesAndInternalErrorTexts) {
  struct Case {
    std::string text;
    bool canned;
    bool executionError;
  };
  const Case cases[] = {
      {"Working on it.", true, false},
      {"WORKING ON IT.", true, false},
      {"working on it.", true, false},
      {"Working on it", false, false},
      {"Working on it. ", false, false},
      {" Working on it.", false, false},
      {"That didn't work \u2014 trying a different approach.", true, false},
      {"That didn't work - trying a different approach.", false, false},
      {"THAT DIDN'T WORK \u2014 TRYING A DIFFERENT APPROACH.", true, false},
      {"Sorry, we're currently experiencing very high demand. Please try again shortly.", true, false},
      {"We're currently experiencing high demand. Please try again in a moment.", true, false},
      {"i need your confirmation.", true, false},
      {"Something went wrong. Please try again later.", true, false},
      {"That didn't work. Trying a different way.", true, false},
      {"LLM Error: stream closed", false, true},
      {"reason: lLm eRRoR", false, true},
      {"screen-capture-failed after three attempts", false, true},
      {"Executor Error", false, true},
      {"the executor timed out", false, false},
      {"executor-error", false, false},
      {"ClickByAX gave up", false, true},
      {"", false, false},
  };
  // Each case checks both classifiers on the same text, and the text is streamed so a failing case
  // names itself.
  for (const Case& c : cases) {
    EXPECT_EQ(isCannedAssistantText(c.text), c.canned) << c.text;
    EXPECT_EQ(isExecutionErrorText(c.text), c.executionError) << c.text;
  }
}

// mentionsFailure needs a failure word standing alone: "terror", "errors", "blocked", "error2" and
// "éerror" all fail, so a letter, digit or accented letter touching the word counts as part of it.
// An underscore, hyphen or space does not: "policy_block", "screen-capture-failed" and "café
// block" all match. Whitespace-only and empty texts never match.
TEST(AssistantTextFiltersTest, ApologyOnlyForWholeFailureWords) {
  struct Case {
    std::string text;
    bool apology;
  };
  const Case cases[] = {
      {"Error: the file is read-only", true},
      {"Typing FAILED", true},
      {"missing window", true},
      {"block", true},
      {"policy_block", true},
      {"screen-capture-failed", true},
      {"Dismissing the dialog", false},
      {"blocked by policy", false},
      {"errors everywhere", false},
      {"terror", false},
      {"unfailed2", false},
      {"error2", false},
      {"\u00e9error", false},
      {"caf\u00e9 block", true},
      {"Opened the Files app", false},
      {"   \n ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mentionsFailure(c.text), c.apology) << c.text;
    // highDemandNoticeText on an observation of the same text gives the apology exactly when
    // mentionsFailure holds, and otherwise the empty string.
    EXPECT_EQ(highDemandNoticeText(observation(c.text)), c.apology ? std::string(highDemandApologyText) : "")
        << c.text;
  }
}

// userFacingText trims the text first, so " working on it. " is dropped here although the
// untrimmed phrase is not canned above. "Action executed" in any case is dropped, but not with a
// final period. Receipts named inputNeeded or STATUSNOTE hide the line, while other action names
// keep it. Execution-error texts are replaced by executionErrorLineText.
TEST(AssistantTextFiltersTest, UserFacingStepLines) {
  struct Case {
    Observation observation;
    std::string line;
  };
  const Case cases[] = {
      {observation("  Opened the Files app \n"), "Opened the Files app"},
      {observation("action EXECUTED"), ""},
      {observation("  Action executed\n"), ""},
      {observation("Action executed."), "Action executed."},
      {observation("Working on it."), ""},
      {observation(" working on it. "), ""},
      {observation("What should the file be called?", "inputNeeded"), ""},
      {observation("Halfway there", "STATUSNOTE"), ""},
      {observation("Clicked Save", "mouseLeftClick"), "Clicked Save"},
      {observation("Clicked Save", "somethingElse"), "Clicked Save"},
      {observation("executor error: typing failed"), std::string(executionErrorLineText)},
      {observation("LLM ERROR reported"), std::string(executionErrorLineText)},
      {observation("clickByAX: element missing"), std::string(executionErrorLineText)},
      {observation("screen-capture-failed"), std::string(executionErrorLineText)},
      {observation("clickbyax timed out"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(userFacingText(c.observation), c.line) << c.observation.text;
}

// One apology per batch. The first failing observation after the run starts gets it, and later
// failures get "" until a change into planning begins the next decision turn. The change from
// initialLook to executing stays in the same batch.
TEST(AssistantTextFiltersTest, OneApologyPerBatchWithEveryCauseLogged) {
  DiagnosticRecorder diagnostics;
  FakeClock clock;
  HighDemandNotices notices(diagnostics.writer(), clock);
  const PublishedRunState idle;
  const PublishedRunState started = runState(RunPhase::initialLook, true, false, 1);
  const PublishedRunState executing = runState(RunPhase::executing, true, false, 2);
  const PublishedRunState planning = runState(RunPhase::planning, true, false, 3);

  notices.runStateChanged(idle, started);
  EXPECT_EQ(notices.noticeFor(observation("Opened Files")), "");
  EXPECT_EQ(notices.noticeFor(observation("Typing failed")), highDemandApologyText);
  EXPECT_EQ(notices.noticeFor(observation("Window missing")), "");
  notices.runStateChanged(started, executing);  // still the same batch
  EXPECT_EQ(notices.noticeFor(observation("error again")), "");
  notices.runStateChanged(executing, planning);  // the next decision turn
  EXPECT_EQ(notices.noticeFor(observation("error\nat line 2")), highDemandApologyText);

  const auto messages = diagnostics.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_NE(messages[0].find("STEP_FAILURE_NOTICE shown=true text=Typing failed"), std::string::npos);
  EXPECT_NE(messages[1].find("shown=false text=Window missing"), std::string::npos);
  EXPECT_NE(messages[2].find("shown=false text=error again"), std::string::npos);
  EXPECT_NE(messages[3].find("shown=true text=error at line 2"), std::string::npos);
  // The first entry is written on LogChannel::s.
  EXPECT_EQ(diagnostics.channels()[0], LogChannel::s);
}

// runFailureNotice gives the apology once after a run ends in the error phase with nothing said.
// An apology already shown for a step, or noteFailureTold, holds it back; an ordinary step does
// not, and the done phase is no failure. The last checks show that a new run clears both the spent
// notice and the held-back state: the second failure apologises in every case.
TEST(HighDemandNoticesTest, RunThatEndsInFailureUnsaidGetsTheApologyOnce) {
  const Clock& clock = Clock::system();
  const PublishedRunState idle;
  const PublishedRunState started = runState(RunPhase::initialLook, true, false, 1);
  const PublishedRunState failed = runState(RunPhase::error, false, false, 2);
  const PublishedRunState done = runState(RunPhase::done, false, false, 2);
  struct Case {
    const char* name;
    const char* stepText;  // an observation during the run; empty for none
    bool toldOtherwise;    // a report or error line said it
    PublishedRunState end;
    bool apology;
  };
  const Case cases[] = {
      {"silent failure", "", false, failed, true},
      {"step apology already shown", "Typing failed", false, failed, false},
      {"a report said so", "", true, failed, false},
      {"ordinary step, then failure", "Opened Files", false, failed, true},
      {"done is no failure", "", false, done, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No diagnostics writer is given, since these cases check only the notices.
    HighDemandNotices notices({}, clock);
    notices.runStateChanged(idle, started);
    // A first character of 0 marks the empty step text, so no observation is made. The notice
    // returned is dropped, because only its effect on the later run notice matters.
    if (*c.stepText != 0) (void)notices.noticeFor(observation(c.stepText));
    if (c.toldOtherwise) notices.noteFailureTold();
    notices.runStateChanged(started, c.end);
    EXPECT_EQ(notices.runFailureNotice(), c.apology ? std::string(highDemandApologyText) : std::string());
    EXPECT_EQ(notices.runFailureNotice(), "") << "once per run";
    // The next run starts afresh.
    notices.runStateChanged(c.end, started);
    EXPECT_EQ(notices.runFailureNotice(), "");
    notices.runStateChanged(started, failed);
    EXPECT_EQ(notices.runFailureNotice(), highDemandApologyText);
  }
}

using StepNoticeTest = ChatModelTest;

// How often the chat shows the apology.
long apologiesIn(const ChatModel& model) {
  return std::count_if(model.messages().begin(), model.messages().end(),
                       [](const ChatMessage& m) { return m.text == highDemandApologyText; });
}

// Failing step results as the run publishes them: one apology per batch of the run.
TEST_F(StepNoticeTest, ModelFollowsTheRunsBatches) {
  // Each published step carries an observation with a timestamp one second later than the last.
  // The loop advances a second after each publish so the model takes the state in before the count
  // is read.
  int second = 0;
  const auto step = [&](RunPhase phase, const char* text) {
    PublishedRunState state = runState(phase);
    state.lastObservation = observation(text);
    state.lastObservation->timestamp = SystemTime(std::chrono::seconds(++second));
    orchestrator.publish(state);
    loop.advance(std::chrono::seconds(1));
  };
  // The first planning state, published from the default state, starts the first batch, so "block"
  // gets the apology.
  step(RunPhase::planning, "block");
  EXPECT_EQ(apologiesIn(*model), 1);
  step(RunPhase::executing, "failed");  // the same batch
  EXPECT_EQ(apologiesIn(*model), 1);
  step(RunPhase::planning, "failed");  // the next batch
  EXPECT_EQ(apologiesIn(*model), 2);
}

// A run that ends in failure with nothing said (say the model answered an unknown action twice):
// the window types the apology once; a run whose report came in says nothing more.
TEST_F(StepNoticeTest, RunEndingInFailureUnsaidIsApologisedForOnce) {
  // The second error snapshot adds no apology, because the notice is spent for that run. The next
  // run gets a report before it fails, and the count stays at one.
  const auto apologies = [&] { return apologiesIn(*model); };
  orchestrator.publish(runState(RunPhase::planning));
  orchestrator.publish(runState(RunPhase::error, false));
  loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(apologies(), 1);
  orchestrator.publish(runState(RunPhase::error, false));
  loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(apologies(), 1);

  orchestrator.publish(runState(RunPhase::planning));
  orchestrator.report(AssistantReport{std::string(assistantReportTitle), "I could not finish: the file is gone.", SystemTime{}});
  orchestrator.publish(runState(RunPhase::error, false));
  loop.advance(std::chrono::seconds(3));
  EXPECT_EQ(apologies(), 1);
}

// defaultState hands back the same object on every call, as the address comparison shows. Of the
// four steps, the first is completed, the second active and the rest pending.
TEST(ChatContentTest, DefaultWindowContent) {
  const auto& state = ChatTexts::defaultState();
  EXPECT_EQ(&state, &ChatTexts::defaultState());
  EXPECT_EQ(state.headline, "What should Kestrune do?");
  EXPECT_EQ(state.subheadline, "You set the goal. Kestrune acts.");
  EXPECT_TRUE(state.messages.empty());
  ASSERT_EQ(state.steps.size(), 4u);
  const ChatStepState expected[] = {ChatStepState::completed,
                                                  ChatStepState::active,
                                                  ChatStepState::pending,
                                                  ChatStepState::pending};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(state.steps[i].state, expected[i]);
  EXPECT_EQ(state.steps[3].detail, "Ergebnis sichtbar best\u00e4tigen");
  ASSERT_EQ(state.capabilities.size(), 3u);
  EXPECT_EQ(state.capabilities[1].detail, "N\u00e4chsten Schritt w\u00e4hlen");
  EXPECT_EQ(state.capabilities[0].tint, (PaletteColor{99, 102, 241}));
  ASSERT_EQ(state.metrics.size(), 3u);
  EXPECT_EQ(state.metrics[2].value, "User");
}

}  // namespace
}  // namespace kestrune::testing
