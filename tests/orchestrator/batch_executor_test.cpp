/*
 * Tests executeBatch, which runs one planned step inside a run and returns the stop reason,
 * executed steps and updated capture, lock and active target. StepRunFixture supplies a fake
 * executor, a counted screenshot session, a recording observer and an orchestrator. f.batch runs a
 * single step with the given iteration, lock, target and earlier capture. The tests cover the turn
 * budget, a completed and a failed step, refused and sized scroll steps, steps that only speak to
 * the user, outcome summaries, and stops that arrive while the executor is held or the before
 * capture keeps failing. Each test checks the returned result, what the observer saw published,
 * the capture count and the executor calls.
 */
#include "orchestrator/batch_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <thread>

#include "foundation/coordinate_resolver.h"
#include "foundation/parameter_keys.h"
#include "orchestrator/outcome_texts.h"
#include "support/step_run_fixture.h"

namespace kestrune {
namespace {

using Params = std::map<std::string, std::string>;
using Reason = BatchStopReason;

// Builds a step from a kind, a text and raw parameters, with no validation, so tests can hand
// executeBatch steps that are incomplete on purpose.
ActionStep makeStep(std::string kind, std::string text, Params parameters) {
  ActionStep s;
  s.actionType = std::move(kind);
  s.text = std::move(text);
  s.parameters = std::move(parameters);
  return s;
}

// A normalized click at the centre of the grid. The application lock takes no target from such a
// click, so lock checks leave it alone.
ActionStep editorClick() {
  return makeStep("mouseLeftClick", "Text Editor",
                  {{"normalizedCoordinates", "true"}, {"coordinateSpace", "normalized"}, {"x", "500"}, {"y", "500"},
                   {"app", "Text Editor"}});
}

// A step whose application the lock and the active target follow once it has run.
ActionStep editorTyping() {
  // Names Text Editor through the app parameter, so a completed run moves the lock and the active
  // target from Files to it.
  return makeStep("typeText", "Text Editor", {{"app", "Text Editor"}, {"text", "hi"}});
}

AppLockTarget target(std::string name, std::string bundle) { return AppLockTarget{std::move(name), std::move(bundle)}; }

// Scans every state the observer recorded, not only the last one, because intermediate phases are
// replaced before the batch returns.
bool anyState(const testing::RecordingObserver& o, const std::function<bool(const OrchestratorState&)>& p) {
  const auto states = o.states();
  return std::any_of(states.begin(), states.end(), p);
}

class BatchExecutorTest : public ::testing::Test {
 protected:
  testing::StepRunFixture f;
  // The earlier capture and the Files lock and target are the prior state. Tests check whether a
  // batch keeps them or replaces them.
  const ObservationCapture given{"before", SystemTime(std::chrono::seconds(5))};
  const AppExecutionLockState filesLock{target("Files", "org.gnome.nautilus")};
  const ActiveTargetState filesTarget{target("Files", "org.gnome.nautilus")};
};

TEST_F(BatchExecutorTest, TheTurnBudget) {
  // The step index is the iteration plus one, so 50 and 51 would start steps 51 and 52. Both
  // exceed the budget and end the run before anything is published or executed.
  for (int64_t iteration : {50, 51}) {
    const BatchExecutionResult r = f.batch(editorClick(), iteration, filesLock, filesTarget, given);
    EXPECT_EQ(r.stopReason, Reason::emptyBatch);
    EXPECT_TRUE(r.executedSteps.empty());
    EXPECT_TRUE(r.taskFinished);
    EXPECT_FALSE(r.needsUserInput);
    EXPECT_EQ(r.message, outcome_texts::emptyBatchMessage);
    EXPECT_EQ(r.userFacingText, std::nullopt);
    EXPECT_EQ(r.observationCapture.text, "before");
    EXPECT_EQ(r.lockState.target->appName, "Files");
    EXPECT_EQ(r.activeTarget.target->appName, "Files");
  }
  // Nothing was published beyond the run's own start.
  EXPECT_FALSE(anyState(f.observer, [](const OrchestratorState& s) { return s.phase == RunPhase::executing; }));
  EXPECT_TRUE(f.observer.observations().empty());
  EXPECT_EQ(f.executor.calls(), 0u);

  // The last turn still runs, as step 50.
  const BatchExecutionResult last = f.batch(editorClick(), 49);
  EXPECT_EQ(last.stopReason, Reason::batchCompleted);
  ASSERT_EQ(last.executedSteps.size(), 1u);
  EXPECT_EQ(last.executedSteps[0].index, 50);
  EXPECT_TRUE(anyState(f.observer, [](const OrchestratorState& s) {
    return s.stepNumber == 50 && s.statusTitle == "Schritt 50" && s.phase == RunPhase::executing;
  }));
}

TEST_F(BatchExecutorTest, ARunStepSucceedsWithStatusCapturesAndARefreshedLock) {
  const ActionStep click = editorTyping();
  // Iteration 3 gives step index 4, which also appears in the announced status "Schritt 4".
  const BatchExecutionResult r = f.batch(click, 3, filesLock, filesTarget, given);
  EXPECT_EQ(r.stopReason, Reason::batchCompleted);  // exit G
  ASSERT_EQ(r.executedSteps.size(), 1u);
  const ExecutedBatchStep& e = r.executedSteps[0];
  EXPECT_EQ(e.index, 4);
  EXPECT_EQ(e.step.id, click.id);
  EXPECT_EQ(e.observation.text, "Step performed.");
  EXPECT_EQ(e.outcome.succeeded, true);
  EXPECT_EQ(e.outcome.summary, "Performed");
  EXPECT_EQ(r.observationCapture.text, "Step performed.");
  EXPECT_EQ(r.observationCapture.capturedAt, e.observation.timestamp);
  // G: the lock follows the step; so does the active target.
  ASSERT_TRUE(r.lockState.target);
  // The bundle identifier comes back lowercased, resolved from the app name "Text Editor" through
  // the fixture workspace.
  EXPECT_EQ(r.lockState.target->bundleID, "org.gnome.texteditor");
  ASSERT_TRUE(r.activeTarget.target);
  EXPECT_EQ(r.activeTarget.target->bundleID, "org.gnome.texteditor");
  EXPECT_FALSE(r.taskFinished || r.needsUserInput || r.message || r.userFacingText);
  // A before and an after capture around the one executor call.
  EXPECT_EQ(f.sessionCaptures, 2);
  EXPECT_EQ(f.executor.calls(), 1u);

  // Announced, then verified; the observation published once.
  EXPECT_TRUE(anyState(f.observer, [](const OrchestratorState& s) {
    return s.phase == RunPhase::executing && s.stepNumber == 4 && s.currentActionType == "typeText" &&
           s.statusTitle == "Schritt 4" && s.statusDetail == "Type the text -> Text Editor";
  }));
  // The last published state is the verification phase, and it carries the step's observation as
  // the last observation.
  const OrchestratorState last = f.observer.states().back();
  EXPECT_EQ(last.phase, RunPhase::verifying);
  EXPECT_EQ(last.statusTitle, "Prüfe Ergebnis");
  EXPECT_EQ(last.statusDetail, "Schritt 4 wird überprüft");
  EXPECT_EQ(last.lastObservation, e.observation);
  ASSERT_EQ(f.observer.observations().size(), 1u);
}

TEST_F(BatchExecutorTest, AFailedStepKeepsTheCheckedLockAndTheTarget) {
  // The failure detail is appended after "failed:" in the summary. The lock and target keep Files,
  // because only a completed step refreshes them.
  f.executor.failure = ExecutorError::executionFailed("no pointer");
  const BatchExecutionResult r = f.batch(editorTyping(), 0, filesLock, filesTarget, given);
  EXPECT_EQ(r.stopReason, Reason::executionFailed);  // exit F
  ASSERT_EQ(r.executedSteps.size(), 1u);
  EXPECT_EQ(r.executedSteps[0].outcome.summary, "Step outcome: failed:no pointer");
  EXPECT_EQ(r.lockState.target->appName, "Files");
  EXPECT_EQ(r.activeTarget.target->appName, "Files");
  EXPECT_EQ(r.observationCapture.text, "That didn't work. Trying a different way.");
  EXPECT_EQ(f.observer.states().back().phase, RunPhase::verifying);
}

TEST_F(BatchExecutorTest, ScrollSteps) {
  // Without a usable area: refused before it is announced; only the observation is published.
  const ActionStep bad = makeStep("scrollUpDown", "Text Editor", {{"direction", "down"}, {"app", "Text Editor"}});
  const BatchExecutionResult refused = f.batch(bad, 0, filesLock, filesTarget, given);
  EXPECT_EQ(refused.stopReason, Reason::policyBlocked);  // exit B
  EXPECT_TRUE(refused.executedSteps.empty());
  const std::string expected = "The scroll area of this step cannot be used. Reason: " +
                               CoordinateResolverError::missingValue("scrollArea").description();
  EXPECT_EQ(refused.message, expected);
  EXPECT_EQ(refused.lockState.target->appName, "Files");
  EXPECT_FALSE(refused.taskFinished);
  EXPECT_FALSE(anyState(f.observer, [](const OrchestratorState& s) {
    return s.phase == RunPhase::executing || s.stepNumber != 0;
  }));
  ASSERT_EQ(f.observer.observations().size(), 1u);
  EXPECT_EQ(f.observer.observations()[0].text, expected);
  EXPECT_EQ(f.observer.observations()[0].receipt, std::nullopt);
  EXPECT_EQ(f.sessionCaptures, 0);

  // With an area: run with the area's size added, recorded without it, and complete.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale missing";
  const ActionStep scroll =
      makeStep("scrollUpDown", "Text Editor",
               {{"direction", "down"}, {"app", "Text Editor"},
                {"scrollArea", R"({"x":100,"y":100,"width":250.5,"height":500})"}, {"scrollMarginFactor", "0.5"}});
  const BatchExecutionResult done = f.batch(scroll);
  // The locale is restored before any assertion, so a failure below cannot leave later tests
  // running under the German one.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(done.stopReason, Reason::batchCompleted);
  ASSERT_EQ(done.executedSteps.size(), 1u);
  // The executed step is recorded with its own parameters. Only the instruction given to the
  // executor carries the added size entries and the replaced margin factor, with three decimals.
  EXPECT_EQ(done.executedSteps[0].step.parameters, scroll.parameters);
  const Params ran = f.executor.instructions().at(0).parameters;
  EXPECT_EQ(ran.at("scrollAreaHeightPoints"), "450.000");
  EXPECT_EQ(ran.at("scrollAreaWidthPoints"), "360.720");
  EXPECT_EQ(ran.at("scrollAreaHeightMeasuredBy"), "scrollAreaPayload");
  EXPECT_EQ(ran.at("scrollMarginFactor"), "0.15");
}

TEST_F(BatchExecutorTest, StepsThatSpeakToTheUser) {
  // A question without its reason: refused, nothing recorded (exit C).
  const BatchExecutionResult missing =
      f.batch(makeStep("inputNeeded", "", {{"question", "Which file?"}}), 0, filesLock, {}, given);
  EXPECT_EQ(missing.stopReason, Reason::policyBlocked);
  EXPECT_TRUE(missing.executedSteps.empty());
  EXPECT_EQ(missing.message, outcome_texts::missingUserTextMessage);
  EXPECT_EQ(f.observer.observations().back().text, outcome_texts::missingUserTextMessage);
  EXPECT_EQ(f.observer.states().back().phase, RunPhase::executing);

  // A question (exit D).
  const ActionStep question =
      makeStep("inputNeeded", "", {{"question", " Which file? "}, {"reason", "\nTwo match.\n"}, {"message", "m"}});
  const BatchExecutionResult asked = f.batch(question, 2, filesLock, {}, given);
  EXPECT_EQ(asked.stopReason, Reason::userInputRequested);
  EXPECT_TRUE(asked.needsUserInput);
  EXPECT_FALSE(asked.taskFinished);
  EXPECT_EQ(asked.userFacingText, "Which file?");
  EXPECT_EQ(asked.message, std::nullopt);
  EXPECT_EQ(asked.lockState.target->appName, "Files");
  ASSERT_EQ(asked.executedSteps.size(), 1u);
  const Observation& o = asked.executedSteps[0].observation;
  EXPECT_EQ(o.text, "Which file?\nTwo match.");
  ASSERT_TRUE(o.receipt);
  EXPECT_EQ(o.receipt->method, AXActionReceiptMethod::noOp);
  EXPECT_EQ(o.receipt->outcome, AXActionReceiptOutcome::performed);
  EXPECT_EQ(o.receipt->actionName, "inputNeeded");
  EXPECT_EQ(o.receipt->preparationText, "Which file?");
  EXPECT_EQ(o.receipt->executionText, "m");
  EXPECT_EQ(o.receipt->detail, "Two match.");
  EXPECT_EQ(asked.executedSteps[0].index, 3);
  const OrchestratorState s = f.observer.states().back();
  EXPECT_EQ(s.statusTitle, "User gefragt");
  EXPECT_EQ(s.statusDetail, "Which file?");
  EXPECT_EQ(s.phase, RunPhase::executing);
  EXPECT_EQ(f.sessionCaptures, 0);
  EXPECT_EQ(f.executor.calls(), 0u);

  // Notes (exit E): the final flag decides whether the task is finished.
  const std::vector<std::pair<std::optional<std::string>, bool>> flags = {
      {"yes", true}, {" TRUE ", true}, {std::nullopt, false}, {"maybe", false}, {"0", false}};
  for (const auto& [flag, finished] : flags) {
    Params p{{"message", "Halfway there."}};
    if (flag) p["isFinalStep"] = *flag;
    const BatchExecutionResult r = f.batch(makeStep("statusNote", "", p));
    EXPECT_EQ(r.stopReason, Reason::userReportSuccess);
    EXPECT_EQ(r.taskFinished, finished) << flag.value_or("absent");
    EXPECT_EQ(r.userFacingText, "Halfway there.");
    ASSERT_EQ(r.executedSteps.size(), 1u);
    EXPECT_EQ(r.executedSteps[0].observation.text, "Halfway there.");
    EXPECT_EQ(f.observer.states().back().statusTitle, "Zwischenbericht");
  }
}

TEST(StepOutcomeSummaryTest, Rows) {
  const auto withReceipt = [](AXActionReceiptOutcome outcome, std::optional<std::string> detail) {
    AXActionReceipt r;
    r.outcome = outcome;
    r.detail = std::move(detail);
    return Observation{"text", r, {}};
  };
  using O = AXActionReceiptOutcome;
  // No receipt counts as a failure. A performed receipt ignores its detail. A failed detail is
  // trimmed and its lines are joined with spaces. A blank detail is treated as absent, so the text
  // names the outcome instead.
  const std::vector<std::tuple<Observation, bool, std::string>> rows = {
      {Observation{"x", std::nullopt, {}}, false, "No receipt was written"},
      {withReceipt(O::performed, "ignored"), true, "Performed"},
      {withReceipt(O::failed, "\nfirst\nsecond\n"), false, "Step outcome: failed:first second"},
      {withReceipt(O::blocked, " \n "), false, "Step ended as blocked"},
      {withReceipt(O::notExecuted, std::nullopt), false, "Step ended as notExecuted"},
  };
  for (const auto& [observation, succeeded, summary] : rows) {
    const ExecutedStepOutcome o = stepOutcomeSummary(observation);
    EXPECT_EQ(o.succeeded, succeeded);
    EXPECT_EQ(o.summary, summary);
  }
}

TEST_F(BatchExecutorTest, AStopWhileTheExecutorIsHeldNeverReachesItAgain) {
  // The held call lets the stopper request the stop while the first step is inside the executor.
  // Releasing afterwards makes that call return after the stop.
  f.executor.hold();
  std::vector<BatchExecutionResult> results;
  std::thread stopper([&] {
    if (!f.executor.waitUntilInCall()) return;
    // The stop is requested before release, so the second batch starts with the stop set and must
    // refuse at its own check before calling the executor.
    f.orchestrator->stopRun();
    f.executor.release();
  });
  f.inRun([&](RunContext& run, StepServices& s) {
    results.push_back(executeBatch(run, s, editorClick(), given, filesLock, filesTarget, 0));
    // The loop has not looked at the stop yet and runs the next step.
    results.push_back(executeBatch(run, s, editorClick(), given, filesLock, filesTarget, 1));
  });
  stopper.join();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(f.executor.calls(), 1u);
  const BatchExecutionResult& second = results[1];
  EXPECT_EQ(second.stopReason, Reason::executionFailed);
  ASSERT_EQ(second.executedSteps.size(), 1u);
  const auto& receipt = second.executedSteps[0].observation.receipt;
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->outcome, AXActionReceiptOutcome::blocked);
  EXPECT_EQ(receipt->detail, "Stopped before the step acted on the desktop");
  EXPECT_EQ(second.lockState.target->appName, "Files");
  // Neither batch published anything after the stop: the stop's idle state is the last one.
  const OrchestratorState last = f.observer.states().back();
  EXPECT_EQ(last.phase, RunPhase::idle);
  EXPECT_EQ(last.statusTitle, "Stopp.");
  EXPECT_EQ(f.observer.observations().size(), 0u);
}

TEST_F(BatchExecutorTest, AStopDuringTheBeforeCaptureRunsNothing) {
  // A failing capture keeps the before capture retrying, so the stop can land while the step has
  // not yet reached the executor.
  f.sessionCaptureFails = true;  // the session retries once a second until stopped
  f.sleeper.clear();
  std::thread stopper;
  BatchExecutionResult result;
  f.inRun([&](RunContext& run, StepServices& s) {
    stopper = std::thread([&] {
      while (f.sessionCaptures < 2) std::this_thread::yield();
      f.orchestrator->stopRun();
    });
    result = executeBatch(run, s, editorClick(), given, filesLock, filesTarget, 0);
  });
  stopper.join();
  // The stop is reported like a blocked step, with the same detail as a stop during the executor
  // call, and the executor was never reached.
  EXPECT_EQ(result.stopReason, Reason::executionFailed);
  ASSERT_EQ(result.executedSteps.size(), 1u);
  EXPECT_EQ(result.executedSteps[0].observation.receipt->detail, "Stopped before the step acted on the desktop");
  EXPECT_EQ(f.executor.calls(), 0u);
}

}  // namespace
}  // namespace kestrune
