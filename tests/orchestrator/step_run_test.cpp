/*
 * Drives executeStep through a StepRunFixture of fakes and checks the Observation each step
 * yields: its text and the receipt's method, outcome, hint, confidence and detail. Shell commands
 * go straight to the executor. Other steps may first have trust checked or their application
 * activated, or be refused before any desktop effect. Clicks and drags may ask the backend for a
 * point, with per-run failure counters that stop asking at a hard limit. A stop must end a step
 * before its next desktop effect, and a per-test log sink captures what is logged.
 */
#include "orchestrator/step_run.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/parameter_keys.h"
#include "foundation/system_log.h"
#include "orchestrator/outcome_texts.h"
#include "support/step_run_fixture.h"

namespace kestrune {
namespace {

using Params = std::map<std::string, std::string>;
using Method = AXActionReceiptMethod;
using Outcome = AXActionReceiptOutcome;
// The refusal text reported by failed point asks and by the ask limits.
const std::string kHighDemand(outcome_texts::highDemandRefusal);
const std::string kStoppedDetail = "Stopped before the step acted on the desktop";

ActionStep makeStep(std::string kind, std::string text, Params parameters) {
  ActionStep s;
  s.actionType = std::move(kind);
  s.text = std::move(text);
  s.parameters = std::move(parameters);
  return s;
}

// A click as plan normalisation makes it (normalized numbers, flag set, display text present) of
// a decision that took its point from the element.
ActionStep plannedClick(std::string confidence, std::string intent = "Save") {
  // x and y of 500 sit on a grid where 1000 reaches the display's far edge, as the edge case below
  // shows.
  return makeStep("mouseLeftClick", "Text Editor",
                  {{"normalizedCoordinates", "true"}, {"coordinateSpace", "normalized"}, {"x", "500"}, {"y", "500"},
                   {"intent", std::move(intent)}, {"confidence", std::move(confidence)},
                   {"plannedDisplayText", "Click Save"}, {"elementCenterPoint", "true"}});
}

// Expected text and receipt of one step; hint and extra are compared with the receipt's
// preparation and execution texts.
struct Expected {
  std::string text;
  Method method;
  Outcome outcome;
  std::optional<std::string> hint;
  std::optional<std::string> extra;
  std::optional<double> confidence;
  std::string detail;
};

// Action, step text, target and bundle are checked against the step and the given app and bundle,
// the rest against the expectation, and every reserved text must be empty.
void expectObservation(const Observation& o, const ActionStep& step, const std::string& app, const std::string& bundle,
                       const Expected& e) {
  EXPECT_EQ(o.text, e.text);
  ASSERT_TRUE(o.receipt);
  const AXActionReceipt& r = *o.receipt;
  EXPECT_EQ(r.actionName, step.actionType);
  EXPECT_EQ(r.stepText, step.text);
  EXPECT_EQ(r.targetText, app);
  EXPECT_EQ(r.auxiliaryText, bundle);
  EXPECT_EQ(r.method, e.method);
  EXPECT_EQ(r.outcome, e.outcome);
  EXPECT_EQ(r.preparationText, e.hint);
  EXPECT_EQ(r.executionText, e.extra);
  for (const auto* unused : {&r.reservedText3, &r.reservedText4, &r.reservedText5, &r.reservedText6, &r.reservedText7, &r.reservedText8,
                             &r.reservedText9}) {
    EXPECT_EQ(*unused, std::nullopt);
  }
  EXPECT_EQ(r.confidence, e.confidence);
  EXPECT_EQ(r.detail, e.detail);
}

// True when the observer recorded the phase in any state during the step, not only the last one.
bool sawPhase(const testing::RecordingObserver& observer, RunPhase phase) {
  const auto states = observer.states();
  return std::any_of(states.begin(), states.end(), [&](const OrchestratorState& s) { return s.phase == phase; });
}

class StepRunTest : public ::testing::Test {
 protected:
  // Routes log output to this test's sink; TearDown detaches it so no later test writes into a
  // destroyed sink.
  void SetUp() override { Logger::setSink(&log); }
  void TearDown() override { Logger::setSink(nullptr); }

  // Members are destroyed in reverse order, so log goes before f, by which time TearDown has
  // already detached it.
  testing::StepRunFixture f;
  RecordingLogSink log;
};

TEST_F(StepRunTest, PerformedSteps) {
  // A shell command: no activation, no permission wait, straight to the executor.
  const ActionStep shell = makeStep("shellCommand", "Terminal", {{"command", "ls"}, {"text", "listing"}});
  // Untrusted so that any step waiting for trust would be held; the shell step must not check
  // trust at all.
  f.trust.setTrusted(false);  // would hold any step that waits for it
  expectObservation(f.step(shell), shell, "Terminal", "",
                    {"Step performed.", Method::executor, Outcome::performed, std::nullopt, "listing", std::nullopt,
                     "The executor returned ok."});
  EXPECT_EQ(f.fakeWorkspace.activations().size(), 0u);
  EXPECT_EQ(f.trust.checks(), 0);

  // Typing into the frontmost editor: ready at once, trust checked, then typed.
  f.trust.setTrusted(true);
  // The receipt's target is the trimmed name while the bundle id keeps its case, and the executor
  // gets the parameters unchanged.
  const ActionStep typing = makeStep("typeText", "Text Editor",
                                     {{"app", " Text Editor "}, {"bundleIdentifier", "ORG.gnome.TextEditor"}, {"text", "hi"}});
  expectObservation(f.step(typing), typing, "Text Editor", "ORG.gnome.TextEditor",
                    {"Step performed.", Method::executor, Outcome::performed, std::nullopt, "hi", std::nullopt,
                     "The executor returned ok."});
  EXPECT_GE(f.trust.checks(), 1);
  // Two calls in all: the shell step's and this one.
  ASSERT_EQ(f.executor.calls(), 2u);
  EXPECT_EQ(f.executor.instructions()[1].parameters, typing.parameters);
  EXPECT_EQ(f.executor.instructions()[1].type, ActionType(ActionType::Kind::typeText));
}

TEST_F(StepRunTest, ExecutorFailuresGiveTheRetryTextAndOnlyAFixedLogLine) {
  // The error text holds a token-like word that does reach the receipt detail; the log check at
  // the end requires only the constant message.
  f.executor.failure = ExecutorError::executionFailed("typing s3cret-token failed");
  const ActionStep shell = makeStep("shellCommand", "Terminal", {{"command", "echo s3cret-token"}});
  expectObservation(f.step(shell), shell, "Terminal", "",
                    {"That didn't work — trying a different approach.", Method::executor, Outcome::failed,
                     std::nullopt, std::nullopt, std::nullopt, "typing s3cret-token failed"});
  const OrchestratorState last = f.observer.states().back();
  EXPECT_EQ(last.lastErrorMessage, "That didn't work — trying a different approach.");
  EXPECT_TRUE(sawPhase(f.observer, RunPhase::error));

  const ActionStep click = plannedClick("0.95");
  // A failed planned click reports a retry text worded differently from the shell step's, with the
  // same detail.
  expectObservation(f.step(click), click, "Text Editor", "",
                    {"That didn't work. Trying a different way.", Method::executor, Outcome::failed, std::nullopt,
                     std::nullopt, std::nullopt, "typing s3cret-token failed"});
  // An unknown kind reaches the executor too, which refuses it.
  const ActionStep unknown = makeStep("wiggleMouse", "", {});
  EXPECT_EQ(f.step(unknown).text, "That didn't work. Trying a different way.");

  const auto entries = log.entries();
  // One error line per failed step: the shell command, the click and the unknown kind.
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.level, LogLevel::error);
    EXPECT_EQ(e.message, "Executor error");
  }
}

TEST_F(StepRunTest, RefusedBeforeTheDesktopIsTouched) {
  f.launcher.failure = ExecutorError::executionFailed("cannot start Mail");
  // Typing target not ready: named and frontmost application and bundle, "-" for the missing one.
  const ActionStep typing = makeStep("typeText", "Mail", {{"app", "Mail"}, {"text", "hello"}});
  // The front application and bundle come from the fixture's frontmost Text Editor, and the wanted
  // bundle, not given, prints as '-'.
  const std::string message =
      "Nothing typed: the target is not frontmost (wanted Mail, front Text Editor; wanted bundle id: -, front bundle "
      "id org.gnome.texteditor).";
  expectObservation(f.step(typing), typing, "Mail", "",
                    {message, Method::guardBlocked, Outcome::blocked, std::nullopt, "hello", std::nullopt, message});

  // Scroll area unusable: refused before any activation.
  const ActionStep badScroll = makeStep("scrollUpDown", "Mail", {{"app", "Mail"}, {"direction", "down"}});
  const std::string unusable = "Scroll refused: the step's scroll area is not usable";
  // Launcher calls are counted before the bad scroll, to show its refusal came before any
  // activation or launch.
  const std::size_t launches = f.launcher.calls.size();
  expectObservation(f.step(badScroll), badScroll, "Mail", "",
                    {unusable, Method::guardBlocked, Outcome::blocked, std::nullopt, std::nullopt, std::nullopt,
                     unusable});
  EXPECT_EQ(f.launcher.calls.size(), launches);

  // Scroll target not activated: the name, or the step's text when there is none.
  const std::string area = R"({"x":0,"y":0,"width":500,"height":500})";
  const ActionStep scroll = makeStep("scrollUpDown", "Mail app", {{"app", "Mail"}, {"scrollArea", area}});
  const std::string scrollRefusal = "The scroll target application could not be activated: \"Mail\".";
  expectObservation(f.step(scroll), scroll, "Mail", "",
                    {scrollRefusal, Method::guardBlocked, Outcome::blocked, std::nullopt, std::nullopt, std::nullopt,
                     scrollRefusal});
  // A scroll refused at activation never reached the locating phase.
  EXPECT_FALSE(sawPhase(f.observer, RunPhase::askingEyes));

  // Pointer target not activated: a click without the normalized flag activates first.
  const ActionStep click =
      makeStep("mouseLeftClick", "Mail", {{"bundleID", "org.example.Mail"}, {"intent", "Send"}, {"confidence", "0.9"},
                                          {"x", "10"}, {"y", "10"}});
  const std::string pointerRefusal = "The pointer's target application did not activate: \"Mail\".";
  // This refusal still carries the intent Send as hint and the step's 0.9 as confidence.
  expectObservation(f.step(click), click, "Mail", "org.example.Mail",
                    {pointerRefusal, Method::guardBlocked, Outcome::blocked, "Send", std::nullopt, 0.9,
                     pointerRefusal});
  EXPECT_TRUE(sawPhase(f.observer, RunPhase::askingEyes));  // the hint was being located

  // Point problem: the right edge of the grid is off the display.
  ActionStep edge = plannedClick("0.9");
  // Grid x 1000 maps to 1440 and y 500 to 450; a point at x=1440 counts as off a display whose
  // bounds are 1440 wide.
  edge.parameters["x"] = "1000";
  const std::string problem =
      "Pointer step refused: its point lies off the main display at x=1440.000, y=450.000; bounds=[0,0,1440,900].";
  expectObservation(f.step(edge), edge, "Text Editor", "",
                    {problem, Method::guardBlocked, Outcome::blocked, std::nullopt, std::nullopt, std::nullopt, problem});
  // None of the refusals in this test reached the executor.
  EXPECT_EQ(f.executor.calls(), 0u);
}

TEST_F(StepRunTest, ScrollAfterActivationIsLocatedAndRunsWithAPermissionWait) {
  const ActionStep scroll =
      makeStep("scrollUpDown", "Text Editor",
               {{"app", "Text Editor"}, {"scrollArea", R"({"x":0,"y":0,"width":500,"height":500})"}});
  // With an activated application and a usable area the scroll is performed, passing through the
  // locating phase and a trust check.
  EXPECT_EQ(f.step(scroll).text, "Step performed.");
  EXPECT_TRUE(sawPhase(f.observer, RunPhase::askingEyes));
  EXPECT_GE(f.trust.checks(), 1);
}

TEST_F(StepRunTest, TheHintRule) {
  // Only a click that carries the element-point marker and both coordinates keeps the phase and
  // reports no hint; a click as every decision's click is normalised (display text, x and y, no
  // marker) is being located, and so is a drag whatever it carries.
  struct Case {
    std::string name;
    std::string kind;
    std::vector<std::string> removed;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"marker, x and y", "mouseLeftClick", {}, true},
      {"right click with marker", "mouseRightClick", {}, true},
      {"double click with marker", "mouseDoubleLeftClick", {}, true},
      {"no marker", "mouseLeftClick", {"elementCenterPoint"}, false},
      {"marker without y", "mouseLeftClick", {"y"}, false},
      {"marker without x", "mouseDoubleLeftClick", {"x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case, so phases and counters from one case don't carry into the next.
    testing::StepRunFixture fixture;
    ActionStep step = plannedClick("0.95");
    step.actionType = c.kind;
    for (const auto& key : c.removed) step.parameters.erase(key);
    const Observation o = fixture.step(step);
    ASSERT_TRUE(o.receipt);
    // A kept click reports neither hint nor confidence; a located one reports the intent Save and
    // the decision's 0.95.
    EXPECT_EQ(o.receipt->preparationText, c.kept ? std::nullopt : std::optional<std::string>("Save"));
    EXPECT_EQ(o.receipt->confidence, c.kept ? std::nullopt : std::optional<double>(0.95));
    EXPECT_EQ(sawPhase(fixture.observer, RunPhase::askingEyes), !c.kept);
  }
}

TEST_F(StepRunTest, AKeptPhaseClickStillAsksWhenUnsure) {
  // The answer is 0.25, 0.5 with confidence 0.97. The decision's 0.4 is low enough that the point
  // is asked for even though the phase is kept.
  f.clicks.answers.push_back([] { return BackendGateway::MouseClickResponse{0.25, 0.5, 0.97}; });
  const ActionStep click = plannedClick("0.4");
  const Observation o = f.step(click);
  EXPECT_EQ(o.text, "Step performed.");
  EXPECT_EQ(o.receipt->preparationText, std::nullopt);  // dropped by the hint rule
  EXPECT_EQ(o.receipt->confidence, 0.97);          // the located confidence is carried on
  ASSERT_EQ(f.clicks.requests.size(), 1u);
  const auto executed = f.executor.instructions().at(0).parameters;
  // The answer's 0.25, 0.5 becomes 250, 500 on the 0–1000 grid with three decimals, and the
  // decision's own confidence is kept under a separate key.
  EXPECT_EQ(executed.at("x"), "250.000");
  EXPECT_EQ(executed.at("y"), "500.000");
  EXPECT_EQ(executed.at("decisionConfidenceBeforeLocating"), "0.400");
}

TEST_F(StepRunTest, TheAskCountersAcrossSteps) {
  // Three failed asks, a refusal at the limit without capture or request, a confident click that
  // clears the counter, and asking again. (Planned clicks: the hint rule drops the receipt's
  // confidence, so the refusals carry none.)
  std::vector<Observation> observations;
  std::vector<int> counters;
  std::vector<int> captures;
  std::vector<std::size_t> requests;
  f.inRun([&](RunContext& run, StepServices& s) {
    const auto note = [&](Observation o) {
      observations.push_back(std::move(o));
      counters.push_back(run.pointerLocationFailureCount);
      captures.push_back(f.askCaptures);
      requests.push_back(f.clicks.requests.size());
    };
    // The first three unsure clicks find no scripted answer and fail; the fourth meets the limit.
    for (int i = 0; i < 4; ++i) note(executeStep(run, s, plannedClick("0.5")));
    note(executeStep(run, s, plannedClick("0.95")));
    f.clicks.answers.push_back([] { return BackendGateway::MouseClickResponse{0.1, 0.1, std::nullopt}; });
    note(executeStep(run, s, plannedClick("0.5")));
  });
  // The counter reads 1, 2 and 3 after the failed asks, stays at 3 for the refusal, drops to 0
  // after the confident click and stays at 0 after the answered ask.
  EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 3, 0, 0}));
  // Captures and requests rise only when an ask is made: not for the refusal and not for the
  // confident click.
  EXPECT_EQ(captures, (std::vector<int>{1, 2, 3, 3, 3, 4}));
  EXPECT_EQ(requests, (std::vector<std::size_t>{1, 2, 3, 3, 3, 4}));
  for (int i = 0; i < 3; ++i) {
    expectObservation(observations[i], plannedClick("0.5"), "Text Editor", "",
                      {kHighDemand, Method::guardBlocked, Outcome::blocked, std::nullopt, std::nullopt, std::nullopt,
                       "no scripted answer"});
  }
  // The refusal at the limit differs from the failed asks only in its detail.
  expectObservation(observations[3], plannedClick("0.5"), "Text Editor", "",
                    {kHighDemand, Method::guardBlocked, Outcome::blocked, std::nullopt, std::nullopt, std::nullopt,
                     "Module 05 fallback hard limit reached"});
  EXPECT_EQ(observations[4].text, "Step performed.");
  EXPECT_EQ(observations[5].text, "Step performed.");
  // Only the confident click and the answered ask reached the executor.
  EXPECT_EQ(f.executor.calls(), 2u);
}

TEST_F(StepRunTest, DragAsksAndItsLimit) {
  const ActionStep drag = makeStep("mouseDragAndDrop", "Files",
                                   {{"normalizedCoordinates", "true"}, {"fromIntent", "a.txt"}, {"toIntent", "Trash"},
                                    {"confidence", "0.6"}, {"fromX", "1"}, {"fromY", "1"}, {"toX", "2"}, {"toY", "2"}});
  // The points 0.1, 0.2 and 0.3, 0.4 scale to 100, 200 and 300, 400. The answer carries no
  // confidence, yet 0.9 is recorded for it.
  f.drags.answers.push_back([] {
    return BackendGateway::DragAndDropResponse{{0.1, 0.2}, {0.3, 0.4}, std::nullopt};
  });
  std::vector<Observation> observations;
  int clickCounter = -1;
  f.inRun([&](RunContext& run, StepServices& s) {
    observations.push_back(executeStep(run, s, drag));
    // Set by hand: 3 drag failures put the next drag at its limit, and a non-zero click count
    // shows that the drag resets it.
    run.dragLocationFailureCount = 3;
    run.pointerLocationFailureCount = 2;
    observations.push_back(executeStep(run, s, drag));
    clickCounter = run.pointerLocationFailureCount;  // a drag clears the click counter
  });
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].text, "Step performed.");
  EXPECT_EQ(observations[0].receipt->preparationText, "From: a.txt | To: Trash");
  EXPECT_EQ(observations[0].receipt->confidence, 0.9);
  const auto executed = f.executor.instructions().at(0).parameters;
  EXPECT_EQ(executed.at("fromX"), "100.000");
  EXPECT_EQ(executed.at("toY"), "400.000");
  EXPECT_EQ(executed.at("toLocationConfidence"), "0.900");
  // The refused drag keeps its joined hint and the step's 0.6 confidence.
  expectObservation(observations[1], drag, "Files", "",
                    {kHighDemand, Method::guardBlocked, Outcome::blocked, "From: a.txt | To: Trash", std::nullopt,
                     0.6, "Module 06 fallback hard limit reached"});
  EXPECT_EQ(clickCounter, 0);
  // Only the first drag asked; the one at the limit made no request.
  EXPECT_EQ(f.drags.requests.size(), 1u);
}

TEST_F(StepRunTest, AStopEndsTheStepBeforeTheNextDesktopEffect) {
  // Stopped while the click point is being asked: the answer arrives, the click never happens.
  f.executor.hold();  // a click that got through would wait here for ever
  f.clicks.answers.push_back([] { return BackendGateway::MouseClickResponse{0.5, 0.5, std::nullopt}; });
  // Stopping from the beforeRoute hook must keep the held executor from ever being called.
  f.beforeRoute = [&] { f.orchestrator->stopRun(); };
  const ActionStep click = plannedClick("0.5");
  expectObservation(f.step(click), click, "Text Editor", "",
                    {"The run was stopped; this step was not carried out.", Method::guardBlocked, Outcome::blocked,
                     std::nullopt, std::nullopt, 0.9, kStoppedDetail});
  EXPECT_EQ(f.executor.calls(), 0u);
  EXPECT_EQ(f.observer.states().back().phase, RunPhase::idle);  // nothing published after the stop
  // Released before the next case so the executor is no longer held.
  f.executor.release();

  // Stopped before a step that needs its application brought forward: no activation, no launch.
  f.beforeRoute = nullptr;
  const ActionStep typing = makeStep("typeText", "Files", {{"app", "Files"}, {"text", "x"}});
  Observation stopped;
  f.inRun([&](RunContext& run, StepServices& s) {
    // The run is stopped before executeStep starts, so the stop check must come before activating
    // or launching Files.
    f.orchestrator->stopRun();
    stopped = executeStep(run, s, typing);
  });
  EXPECT_EQ(stopped.receipt->detail, kStoppedDetail);
  EXPECT_TRUE(f.fakeWorkspace.activations().empty());
  EXPECT_TRUE(f.launcher.calls.empty());
  EXPECT_EQ(f.executor.calls(), 0u);
}

}  // namespace
}  // namespace kestrune
