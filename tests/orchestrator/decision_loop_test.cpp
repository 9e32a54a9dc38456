/*
 * Drives the decision loop through DecisionLoopFixture's scripted decisions, fake batches and fake
 * memory module. It checks what a run publishes, how each exit ends it and what every decision
 * request carries. Most tests queue decisions, run one command to its end with runToEnd, then read
 * the recorded requests, batches, memory calls, memory log and observer states. Stop and restart
 * tests use pairs of Latch objects to hold a step or memory request until the test has acted. The
 * last test calls the loop's text helpers directly.
 */
#include "orchestrator/decision_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "backend/decision/decision_error.h"
#include "backend/gateway.h"
#include "execution/system_executor.h"
#include "foundation/system_log.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"
#include "orchestrator/decision_loop_texts.h"
#include "orchestrator/turn_status.h"
#include "support/decision_loop_fakes.h"

namespace kestrune {
namespace {

using testing::decisionOf;
using testing::DecisionLoopFixture;
using testing::finalNote;
using testing::Latch;
using testing::ScriptedDecision;
namespace T = decision_loop_texts;

// The notice the loop shows for failed decision requests; tests compare the error message, the
// status detail and the last observation against it.
constexpr std::string_view kHighDemand = "We're currently experiencing high demand. Please try again in a moment.";

// The click coordinates here differ from the pointer text "500,250" expected later; that text
// comes from the fixture, not from this decision.
Decision click() { return decisionOf("mouseLeftClick", {{"x", "500"}, {"y", "250"}}); }
Decision typing(std::string text) { return decisionOf("typeText", {{"text", std::move(text)}}); }
Decision question(std::string q) { return decisionOf("inputNeeded", {{"question", std::move(q)}}); }

// Builds a batch result with `steps` executed steps numbered iteration + 1 onward. For example,
// steps 3 at iteration 0 gives indices 1, 2 and 3. Each step counts as succeeded only when the
// reason is batchCompleted, and taskFinished is set only for emptyBatch, so tests that need
// another end set it themselves.
BatchExecutionResult resultWith(BatchStopReason reason, std::size_t steps, int64_t iteration,
                                std::optional<std::string> message = std::nullopt, std::string outcome = "Performed") {
  BatchExecutionResult r;
  r.stopReason = reason;
  for (std::size_t i = 0; i < steps; ++i) {
    ActionStep step{Uuid::random(), "mouseLeftClick", "step", {}};
    r.executedSteps.push_back({iteration + static_cast<int64_t>(i) + 1, step, Observation{},
                               ExecutedStepOutcome{reason == BatchStopReason::batchCompleted, outcome}});
  }
  r.message = std::move(message);
  r.taskFinished = reason == BatchStopReason::emptyBatch;
  return r;
}

// ---- Status publishing -----------------------------------------------------------------------

TEST(DecisionLoopTest, OneFinishedTurnPublishesItsNoticesInOrder) {
  DecisionLoopFixture f;
  f.decisions.push(ScriptedDecision::answer(finalNote("Done.")));
  ASSERT_TRUE(f.runToEnd("say done"));

  using Row = std::tuple<RunPhase, std::string, std::optional<std::string>, int64_t, bool>;
  std::vector<Row> rows;
  for (const auto& s : f.observer.states()) {
    rows.emplace_back(s.phase, s.statusTitle, s.statusDetail, s.stepNumber, s.isRunningPublished);
  }
  const std::optional<std::string> working = "Working on it.";
  const std::optional<std::string> memory = std::string(T::memoryDetail);
  const std::optional<std::string> start = "Analysiere Bildschirm.";
  // Every publish of the run appears here in order, including repeats. Adding or dropping one in
  // the loop means editing this table. The titles are matched exactly, including the two trailing
  // spaces of "Memory  ".
  const std::vector<Row> expected = {
      {RunPhase::initialLook, "Starte", start, 0, true},               // run start
      {RunPhase::initialLook, "Starte", start, 0, true},               // lastObservation (empty)
      {RunPhase::planning, "Starte", start, 0, true},                  // planning at entry
      {RunPhase::planning, "Planen", working, 1, true},                // turn start
      {RunPhase::planning, "Planen", working, 1, true},                // context status
      {RunPhase::planning, "MODUL 01", working, 1, true},              // requesting
      {RunPhase::planning, "MODUL 01", working, 1, true},              // decided
      {RunPhase::planning, "MODUL 01", working, 1, true},              // executing
      {RunPhase::memoryWriting, "Memory  ", memory, 1, true},          // memory request
      {RunPhase::planning, "Memory  ", memory, 1, true},               // phase restored
      {RunPhase::memoryWriting, "Memory  ", memory, 1, true},          // entry stored
      {RunPhase::done, "Fertig", std::nullopt, 1, true},               // finished exit
      {RunPhase::done, "Fertig", std::nullopt, 1, false},              // finish task
  };
  EXPECT_EQ(rows, expected);
  const auto observations = f.observer.observations();
  ASSERT_EQ(observations.size(), 1u);
  // The one observation is the empty initial screen, with no receipt.
  EXPECT_EQ(observations[0].text, "");
  EXPECT_FALSE(observations[0].receipt);
  // Running is published true once at the start and false once at the end.
  EXPECT_EQ(f.observer.runningChanges(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(f.orchestrator->stepTimings().activeTitle());  // closed at the exit
}

// The point is placed on a 0 to 1000 grid over the given bounds, clamped to the edges and rounded.
// For example, 200 of 1600 is 12.5 %, giving 125. 0.8 of 1600 is 0.5 grid units, rounded up to 1,
// while 0.32 of 800 is 0.4, rounded down to 0. No point, zero-width bounds or an infinite
// coordinate yield no text.
TEST(DecisionLoopTest, PointerLocationTextOnTheGrid) {
  const platform::Rect main{0, 0, 1600, 800};
  struct Case {
    std::optional<platform::Point> at;
    platform::Rect bounds;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {platform::Point{0, 0}, main, "0,0"},
      {platform::Point{1600, 800}, main, "1000,1000"},
      {platform::Point{-300, 400}, main, "0,500"},          // a display left of the main one
      {platform::Point{200, 100}, main, "125,125"},         // 12.5 %
      {platform::Point{0.8, 0.32}, main, "1,0"},            // 0.05 % rounds up, 0.04 % down
      {platform::Point{2000, 900}, main, "1000,1000"},
      {platform::Point{1800, 500}, {1600, 0, 800, 1000}, "250,500"},
      {platform::Point{5, 5}, {0, 0, 0, 800}, std::nullopt},
      {std::nullopt, main, std::nullopt},
      {platform::Point{std::numeric_limits<double>::infinity(), 0}, main, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(turn_status::pointerLocationText(c.at, c.bounds), c.text)
        << (c.at ? c.at->x : -1) << "," << (c.at ? c.at->y : -1);
  }
}

// ---- The exits -------------------------------------------------------------------------------

TEST(DecisionLoopTest, FinishedBatchesEndInThePhaseOfTheirStopReason) {
  // With taskFinished set, a question, a success report and a model stop end as done, while
  // blocked and failed batches end in error. Every exit clears the status detail.
  const std::vector<std::tuple<BatchStopReason, RunPhase, std::string>> cases = {
      {BatchStopReason::userInputRequested, RunPhase::done, "Fertig"},
      {BatchStopReason::userReportSuccess, RunPhase::done, "Fertig"},
      {BatchStopReason::userReportBlocked, RunPhase::error, "Fehler"},
      {BatchStopReason::stoppedByLLM, RunPhase::done, "Fertig"},
      {BatchStopReason::executionFailed, RunPhase::error, "Fehler"},
  };
  for (const auto& [reason, phase, title] : cases) {
    DecisionLoopFixture f;
    f.batches.setAnswer([reason](RunContext&, const ActionStep&, const ObservationCapture&,
                                 const AppExecutionLockState&, const ActiveTargetState&, int64_t iteration) {
      BatchExecutionResult r = resultWith(reason, 1, iteration);
      // Set explicitly because resultWith sets taskFinished only for emptyBatch.
      r.taskFinished = true;
      return r;
    });
    f.decisions.push(ScriptedDecision::answer(click()));
    ASSERT_TRUE(f.runToEnd("finish")) << rawValue(reason);
    const OrchestratorState s = f.orchestrator->state();
    EXPECT_EQ(s.phase, phase) << rawValue(reason);
    EXPECT_EQ(s.statusTitle, title);
    EXPECT_EQ(s.statusDetail, std::nullopt);
    EXPECT_EQ(f.decisions.requests().size(), 1u);
    EXPECT_EQ(f.memory.calls().size(), 1u);
  }
}

TEST(DecisionLoopTest, TheTurnBudgetEndsTheRunNormally) {
  struct Case {
    std::size_t stepsPerBatch;
    std::size_t requests;
    std::vector<int64_t> firstIterations;
  };
  // With one step per batch, iterations advance by one and 50 requests run. With three steps they
  // advance by three, so batches at 0 through 48 make 17 requests. A batch that executes no steps
  // still advances by one.
  const std::vector<Case> cases = {
      {1, 50, {0, 1, 2}},
      {3, 17, {0, 3, 6}},  // 17 batches of 3 reach 51; the step number still shows 50
      {0, 50, {0, 1, 2}},  // a batch without executed steps counts as one
  };
  for (const auto& c : cases) {
    DecisionLoopFixture f;
    f.decisions.setFallback([](const DecisionRequest&) { return typing("x"); });
    f.batches.setAnswer([n = c.stepsPerBatch](RunContext&, const ActionStep&, const ObservationCapture&,
                                              const AppExecutionLockState&, const ActiveTargetState&, int64_t i) {
      return resultWith(BatchStopReason::batchCompleted, n, i);
    });
    ASSERT_TRUE(f.runToEnd("keep typing"));
    EXPECT_EQ(f.decisions.requests().size(), c.requests) << c.stepsPerBatch;
    const auto iterations = f.batches.iterations();
    ASSERT_GE(iterations.size(), 3u);
    EXPECT_EQ(std::vector<int64_t>(iterations.begin(), iterations.begin() + 3), c.firstIterations);
    // A request's step number is its iteration plus one. The last three-step batch starts at
    // iteration 48, giving 49; the other cases end at iteration 49, giving 50.
    EXPECT_EQ(f.decisions.requests().back().stepNumber, c.stepsPerBatch == 3 ? 49 : 50);  // iteration 49 still runs
    const OrchestratorState s = f.orchestrator->state();
    EXPECT_EQ(s.phase, RunPhase::done);
    EXPECT_EQ(s.stepNumber, 50);
    // Every batch, including the last, gets its memory call before the budget ends the run.
    EXPECT_EQ(f.memory.calls().size(), c.requests);  // the last batch was remembered before the end
  }
}

// Two failures in a row end the run. Both requests carry the same feedback, so a backend error
// adds no retry feedback. No batch runs, exactly one error line is logged and no memory is
// requested.
TEST(DecisionLoopTest, ADecisionThatFailsTwiceEndsWithTheHighDemandNotice) {
  struct Case {
    std::function<ScriptedDecision()> failure;
    std::string logged;
  };
  // An error answer as long as the route takes (8 MiB): a system-log entry that size would be
  // lost, so the line keeps what fits in one, cut on a whole character (here inside a "€").
  const std::string prefix = "Module 01 request failed: unexpectedStatus(500): ";
  std::string echoed;
  // (8 << 20) / 3 three-byte "€" characters make a body just under 8 MiB.
  for (std::size_t i = 0; i < (std::size_t{8} << 20) / 3; ++i) echoed += "€";
  // The mark reports the full byte length of prefix plus body, not the kept length.
  const std::string mark = "… [cut, " + std::to_string(prefix.size() + echoed.size()) + " bytes in all]";
  // Bytes left for the body once prefix and mark fit within one log entry.
  const std::size_t room = Logger::kMessageByteLimit - mark.size() - prefix.size();
  // A room that is not a multiple of 3 makes the byte limit fall inside a "€". The expected line
  // keeps room / 3 * 3 bytes: with a room of 100, 99 bytes, or 33 characters, would be kept.
  ASSERT_NE(room % 3, 0u);
  // Letters and then stray continuation bytes, cut among the stray bytes: those count one by
  // one, so the cut falls right there and every letter stays.
  std::string stray(8192, '\x80');
  const std::string strayMark = "… [cut, " + std::to_string(prefix.size() + stray.size()) + " bytes in all]";
  const std::size_t strayRoom = Logger::kMessageByteLimit - strayMark.size() - prefix.size();
  // The first strayRoom - 1 bytes become 'A', and the stray bytes after them count one byte each.
  // The expected line keeps exactly strayRoom bytes: every letter plus one stray byte.
  stray.replace(0, strayRoom - 1, strayRoom - 1, 'A');
  // A short body is logged whole. An invalidResponse with an empty message gets no colon, while
  // one with a message gets ": " and the text.
  const std::vector<Case> cases = {
      {[] { return ScriptedDecision::failure(BackendGateway::BackendError::unexpectedStatus(503, "busy")); },
       "Module 01 request failed: unexpectedStatus(503): busy"},
      {[&] { return ScriptedDecision::failure(BackendGateway::BackendError::unexpectedStatus(500, echoed)); },
       prefix + echoed.substr(0, room / 3 * 3) + mark},
      {[&] { return ScriptedDecision::failure(BackendGateway::BackendError::unexpectedStatus(500, stray)); },
       prefix + stray.substr(0, strayRoom) + strayMark},
      {[] { return ScriptedDecision::failure(BackendGateway::BackendError::invalidResponse("")); },
       "Module 01 request failed: invalidResponse"},
      {[] { return ScriptedDecision::failure(BackendGateway::BackendError::invalidResponse("no data")); },
       "Module 01 request failed: invalidResponse: no data"},
  };
  for (const auto& c : cases) {
    DecisionLoopFixture f;
    f.decisions.push(c.failure());
    f.decisions.push(c.failure());
    ASSERT_TRUE(f.runToEnd("fail"));
    EXPECT_EQ(f.decisions.requests().size(), 2u);
    EXPECT_EQ(f.decisions.requests()[0].feedback, f.decisions.requests()[1].feedback);
    EXPECT_TRUE(f.batches.steps().empty());
    const std::vector<std::string> lines = f.errorLines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the start and the size of a line that may be megabytes long.
    EXPECT_TRUE(lines[0] == c.logged) << lines[0].substr(0, 200) << " (" << lines[0].size() << " bytes), not "
                                      << c.logged.substr(0, 200) << " (" << c.logged.size() << " bytes)";
    const OrchestratorState s = f.orchestrator->state();
    EXPECT_EQ(s.phase, RunPhase::error);
    EXPECT_EQ(s.lastErrorMessage, std::string(kHighDemand));
    EXPECT_EQ(s.statusDetail, std::string(kHighDemand));
    EXPECT_EQ(s.statusTitle, "Fehler");
    ASSERT_TRUE(s.lastObservation);
    EXPECT_EQ(s.lastObservation->text, kHighDemand);
    EXPECT_TRUE(f.memory.calls().empty());
    EXPECT_FALSE(s.isRunningPublished);
    EXPECT_FALSE(f.orchestrator->stepTimings().activeTitle());
  }
}

// A rejected answer is retried once. The retry's feedback is the rejection's second text, built by
// addingRetryFeedback, and the turn then runs the click and the note.
TEST(DecisionLoopTest, ARejectedAnswerIsRetriedOnceWithItsFeedbackAndTheTurnGoesOn) {
  DecisionLoopFixture f;
  f.decisions.push(ScriptedDecision::failure(DecisionModule::DecisionError::rejectedAnswer("off grid", "use 0..1000")));
  f.decisions.push(ScriptedDecision::answer(click()));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("click"));
  const auto requests = f.decisions.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].feedback, requests[0].addingRetryFeedback("use 0..1000").feedback);
  EXPECT_EQ(requests[1].feedback, "use 0..1000");
  EXPECT_EQ(f.batches.kinds(), (std::vector<std::string>{"mouseLeftClick", "statusNote"}));
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::done);
}

// A decision with a thought but no action is not retried. It logs its own failure text, while the
// user still sees the high-demand notice.
TEST(DecisionLoopTest, ADecisionWithoutAStepIsNotRetriedAndEndsInError) {
  DecisionLoopFixture f;
  Decision empty;
  empty.thoughtProcess = "nothing to do";
  f.decisions.push(ScriptedDecision::answer(empty));
  ASSERT_TRUE(f.runToEnd("nothing"));
  EXPECT_EQ(f.decisions.requests().size(), 1u);
  EXPECT_EQ(f.errorLines(), std::vector<std::string>{"Module 01 request failed: The decision holds no executable step."});
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::error);
  EXPECT_EQ(f.orchestrator->state().lastErrorMessage, std::string(kHighDemand));
}

// The batches run empty, click, empty, empty. Only the empty batch right after another empty one
// ends the run, with the loop's own error text.
TEST(DecisionLoopTest, TwoEmptyBatchesInARowEndTheRunOneDoesNot) {
  // empty, click, empty, empty: the run ends at the fourth batch.
  DecisionLoopFixture f;
  int call = 0;
  f.decisions.setFallback([](const DecisionRequest&) { return typing("x"); });
  f.batches.setAnswer([&call](RunContext&, const ActionStep&, const ObservationCapture&, const AppExecutionLockState&,
                              const ActiveTargetState&, int64_t i) {
    // Calls 0, 2 and 3 return empty batches; call 1 returns one completed click.
    const bool empty = call != 1;
    ++call;
    BatchExecutionResult r = resultWith(empty ? BatchStopReason::emptyBatch : BatchStopReason::batchCompleted,
                                        empty ? 0 : 1, i, empty ? std::optional<std::string>() : std::nullopt);
    // Clears the flag resultWith sets for emptyBatch, so only the loop's count of empty batches
    // can end the run.
    r.taskFinished = false;
    return r;
  });
  ASSERT_TRUE(f.runToEnd("type"));
  EXPECT_EQ(f.decisions.requests().size(), 4u);
  // No batch feedback after an empty batch.
  for (const auto& r : f.decisions.requests()) EXPECT_FALSE(r.feedback);
  const OrchestratorState s = f.orchestrator->state();
  EXPECT_EQ(s.phase, RunPhase::error);
  EXPECT_EQ(s.lastErrorMessage, std::string(T::emptyDecisionsError));
  EXPECT_EQ(s.statusDetail, std::string(T::emptyDecisionsError));
  EXPECT_EQ(s.statusTitle, "Fehler");
  EXPECT_EQ(s.lastObservation->text, T::emptyDecisionsError);
  EXPECT_EQ(f.errorLines(), std::vector<std::string>{std::string(T::emptyDecisionsError)});
  // The first empty batch was remembered as failed under the placeholder step; the fourth was not.
  const auto entries = f.memoryLog.entries();
  ASSERT_EQ(f.memory.calls().size(), 3u);
  // Four batches produce only three memory calls, because the fourth batch ends the run before it
  // is remembered.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].actionType, "mouseLeftClick");
  EXPECT_EQ(entries[2].actionType, T::placeholderActionType);
  // With three entries this is the first one: the first empty batch, stored under the placeholder
  // type with empty step text and marked failed.
  EXPECT_EQ(entries[entries.size() - 3].actionType, T::placeholderActionType);
  EXPECT_EQ(entries[entries.size() - 3].stepText, "");
  EXPECT_FALSE(entries[entries.size() - 3].succeeded);
}

// A Stop while the question waits ends the run. No second request is sent, no memory is written,
// and the "User gefragt" timing is closed. The idle phase and "Stopp." title that the Stop
// published are not overwritten.
TEST(DecisionLoopTest, StopWhileAskingEndsTheRunWithoutAnotherRequest) {
  DecisionLoopFixture f;
  f.decisions.push(ScriptedDecision::answer(question("Which file?")));
  ASSERT_TRUE(f.orchestrator->startRun("open a file"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  EXPECT_EQ(f.orchestrator->stepTimings().activeTitle(), "User gefragt");
  f.orchestrator->stopRun();
  ASSERT_TRUE(f.waitForEnd());
  EXPECT_EQ(f.decisions.requests().size(), 1u);
  EXPECT_TRUE(f.memory.calls().empty());
  EXPECT_FALSE(f.orchestrator->stepTimings().activeTitle());
  const OrchestratorState s = f.orchestrator->state();
  EXPECT_EQ(s.phase, RunPhase::idle);  // what the Stop published stays
  EXPECT_EQ(s.statusTitle, "Stopp.");
  EXPECT_FALSE(f.observer.publishedRunning());
}

// ---- Early execution ---------------------------------------------------------------------------

TEST(DecisionLoopTest, AStreamedStepRunsOnceAndCountsTheTurn) {
  // For typeText the fake appends a copy of its step with index i + 2, so the early batch executes
  // two steps.
  DecisionLoopFixture f;
  f.batches.setAnswer([](RunContext&, const ActionStep& step, const ObservationCapture& c,
                         const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    BatchExecutionResult r = testing::defaultBatchResult(step, c, l, t, i);
    if (step.actionType == "typeText") {
      r.executedSteps.push_back(r.executedSteps.back());
      r.executedSteps.back().index = i + 2;
    }
    return r;
  });
  f.decisions.push(ScriptedDecision::streamed(typing("hello")));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("type hello"));
  EXPECT_EQ(f.batches.kinds(), (std::vector<std::string>{"typeText", "statusNote"}));
  // After the two-step early batch at iteration 0, the next request's step number is 3.
  EXPECT_EQ(f.decisions.requests()[1].stepNumber, 3);  // the early batch's two steps counted
}

TEST(DecisionLoopTest, ARetryAfterAnEarlyResultExecutesTheStepOnce) {
  DecisionLoopFixture f;
  ScriptedDecision first = ScriptedDecision::streamed(typing("once"));
  // This attempt streams its early step and then fails with the error instead of returning a
  // decision.
  first.decision.reset();
  first.error = std::make_exception_ptr(BackendGateway::BackendError::invalidResponse("cut off"));
  f.decisions.push(first);
  f.decisions.push(ScriptedDecision::streamed(typing("once")));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("type once"));
  // The retry streams the same step again, yet typeText runs only once, so the early result from
  // the failed attempt stands.
  EXPECT_EQ(f.batches.kinds(), (std::vector<std::string>{"typeText", "statusNote"}));
  EXPECT_EQ(f.decisions.requests().size(), 3u);
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::done);
}

TEST(DecisionLoopTest, AFinalDecisionWithoutAStepRecordsTheEarlyBatchAndTakesTheErrorExit) {
  // Whatever the early step was, a click, a question or a note: it is counted, nothing is asked,
  // the memory module is not called, and the turn ends in the decision failure. A click is stored
  // in the run memory under its own description; a question or a note, which the user never
  // answered, is not remembered as performed.
  const std::pair<Decision, bool> earlySteps[] = {
      {click(), true},
      {question("Which file?"), false},
      {decisionOf("statusNote", {{"message", "Looking at the folder."}, {"isFinalStep", "false"}}), false},
  };
  for (const auto& [earlyStep, remembered] : earlySteps) {
    SCOPED_TRACE(earlyStep.directAction->actionType);
    DecisionLoopFixture f;
    ScriptedDecision s = ScriptedDecision::streamed(earlyStep);
    // The streamed early step stays, but the final answer has no action, which sends the turn to
    // the decision-failure exit.
    s.decision = Decision{};  // the final answer has no action
    f.decisions.push(s);
    ASSERT_TRUE(f.runToEnd("go"));
    EXPECT_EQ(f.batches.kinds(), std::vector<std::string>{earlyStep.directAction->actionType});
    EXPECT_TRUE(f.memory.calls().empty());
    const auto entries = f.memoryLog.entries();
    if (remembered) {
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().actionType, earlyStep.directAction->actionType);
      EXPECT_EQ(entries.back().memory, descriptionText(f.batches.steps()).value_or(""));
    } else {
      EXPECT_TRUE(entries.empty()) << entries.back().memory;
    }
    const auto states = f.observer.states();
    EXPECT_TRUE(std::none_of(states.begin(), states.end(),
                             [](const OrchestratorState& st) { return st.isWaitingForUserInput; }));
    EXPECT_EQ(f.orchestrator->state().phase, RunPhase::error);
    EXPECT_EQ(f.orchestrator->state().lastErrorMessage, std::string(kHighDemand));
    EXPECT_EQ(f.decisions.requests().size(), 1u);
  }
}

TEST(DecisionLoopTest, AStopBeforeTheHandOverRunsNoEarlyStep) {
  DecisionLoopFixture f;
  ScriptedDecision s = ScriptedDecision::streamed(click());
  // The Stop comes before the streamed step is handed over, so no batch runs and the run ends
  // idle.
  s.before = [&f] { f.orchestrator->stopRun(); };
  f.decisions.push(s);
  ASSERT_TRUE(f.runToEnd("click"));
  EXPECT_TRUE(f.batches.steps().empty());
  EXPECT_EQ(f.decisions.requests().size(), 1u);
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::idle);
}

TEST(DecisionLoopTest, AStopDuringTheEarlyStepEndsTheTurnWithoutAnotherAction) {
  DecisionLoopFixture f;
  f.batches.setAnswer([&f](RunContext&, const ActionStep& step, const ObservationCapture& c,
                           const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    // Stopping inside the batch means the question it returns is never asked, and no further
    // decision is requested.
    f.orchestrator->stopRun();  // pressed while the step runs
    return testing::defaultBatchResult(step, c, l, t, i);
  });
  f.decisions.push(ScriptedDecision::streamed(question("Proceed?")));
  ASSERT_TRUE(f.runToEnd("ask"));
  EXPECT_EQ(f.batches.steps().size(), 1u);
  EXPECT_EQ(f.decisions.requests().size(), 1u);
  const OrchestratorState s = f.orchestrator->state();
  EXPECT_EQ(s.phase, RunPhase::idle);
  EXPECT_EQ(s.statusTitle, "Stopp.");
  EXPECT_FALSE(s.isWaitingForUserInput);  // the question of a stopped run is never asked
  // Nothing after the Stop's own state was published.
  const auto states = f.observer.states();
  // The first idle state is the Stop's own; the loop below requires every later state to be idle
  // too.
  const auto stopped = std::find_if(states.begin(), states.end(), [](const auto& st) { return st.phase == RunPhase::idle; });
  ASSERT_NE(stopped, states.end());
  for (auto it = stopped; it != states.end(); ++it) EXPECT_EQ(it->phase, RunPhase::idle);
}

TEST(DecisionLoopTest, TheDecisionsReportsArePostedByTheRunAndNotOnceItIsStopped) {
  {
    DecisionLoopFixture f;
    f.decisions.push(ScriptedDecision::answer(
        decisionOf("statusNote", {{"message", " Looking at the folder.\n"}, {"isFinalStep", "false"}})));
    f.decisions.push(ScriptedDecision::answer(click()));
    f.decisions.push(ScriptedDecision::answer(finalNote("Done.")));
    ASSERT_TRUE(f.runToEnd("tidy"));
    std::vector<std::pair<std::string, std::string>> reports;
    for (const AssistantReport& r : f.observer.reports()) reports.emplace_back(r.title, r.text);
    // Only the two status notes post reports, trimmed and titled "Assistant Report"; the click
    // between them posts none.
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{
                           {"Assistant Report", "Looking at the folder."}, {"Assistant Report", "Done."}}));
  }
  {
    // The run is stopped while its decision streams: the decision's report never shows.
    DecisionLoopFixture f;
    ScriptedDecision s = ScriptedDecision::answer(finalNote("Done."));
    // The Stop comes before the decision is delivered, so its final note never posts a report.
    s.before = [&f] { f.orchestrator->stopRun(); };
    f.decisions.push(s);
    ASSERT_TRUE(f.runToEnd("say done"));
    EXPECT_TRUE(f.observer.reports().empty());
  }
}

TEST(DecisionLoopTest, AStopBetweenTurnsSendsNoFurtherRequest) {
  DecisionLoopFixture f;
  f.decisions.setFallback([](const DecisionRequest&) { return typing("x"); });
  Latch inMemory;
  Latch release;
  // The memory request opens inMemory and then blocks on release. The Stop therefore lands while
  // the first turn is being remembered, and no second request may follow.
  f.services.memoryRoute = [&](const std::vector<std::string>&, const std::vector<std::string>&, const std::string&,
                               std::stop_token) {
    inMemory.open();
    release.wait();
    return std::string("{\"memory\":\"m\"}");
  };
  ASSERT_TRUE(f.orchestrator->startRun("type"));
  ASSERT_TRUE(inMemory.wait());
  f.orchestrator->stopRun();
  release.open();
  ASSERT_TRUE(f.waitForEnd());
  EXPECT_EQ(f.decisions.requests().size(), 1u);
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::idle);
}

TEST(DecisionLoopTest, AQuickRestartLeavesTheNewRunIntact) {
  DecisionLoopFixture f;
  Latch inStep;
  Latch release;
  std::atomic<int> batch{0};
  f.batches.setAnswer([&](RunContext&, const ActionStep& step, const ObservationCapture& c,
                          const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    if (batch++ == 0) {
      inStep.open();
      // The first run's step blocks here until the second run has started.
      release.wait();  // a slow step of the first run
    }
    return testing::defaultBatchResult(step, c, l, t, i);
  });
  f.decisions.push(ScriptedDecision::answer(typing("first")));
  f.decisions.push(ScriptedDecision::answer(finalNote("second done")));
  ASSERT_TRUE(f.orchestrator->startRun("first command"));
  ASSERT_TRUE(inStep.wait());
  f.orchestrator->stopRun();
  ASSERT_TRUE(f.orchestrator->startRun("second command"));
  release.open();
  ASSERT_TRUE(f.waitForEnd());
  // The first run remembered nothing after the second started; the second ran its own turn.
  const auto entries = f.memoryLog.entries();
  std::vector<std::string> memories;
  for (const auto& e : entries) memories.push_back(e.memory);
  // The three memories are the marker closing the first command, the marker starting the second,
  // and the second run's note. The first run's typing step is never stored.
  ASSERT_EQ(memories.size(), 3u);
  EXPECT_EQ(memories[0], "--- command 1 completed: first command ---");
  EXPECT_EQ(memories[1], "--- Command 2 starts now - see user_goal ---");
  EXPECT_EQ(entries[2].actionType, "statusNote");
  EXPECT_EQ(f.decisions.requests().size(), 2u);
  EXPECT_EQ(f.decisions.requests()[1].command, "second command");
  // The second run starts its step numbers at 1 and carries no decisions from the first run.
  EXPECT_EQ(f.decisions.requests()[1].stepNumber, 1);
  EXPECT_TRUE(f.decisions.requests()[1].previousDecisions.empty());
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::done);
  EXPECT_FALSE(f.observer.runningChanges().back());
}

// ---- What a request carries ----------------------------------------------------------------------

TEST(DecisionLoopTest, RequestsCarryTheLastThreeDecisionsNotesAndThePointerAfterAPointerStep) {
  DecisionLoopFixture f;
  Decision noted = typing("a");
  noted.importantInfoForFutureSteps = Decision::ImportantInfoForFutureSteps{"file", "notes.txt"};
  f.decisions.push(ScriptedDecision::answer(noted));
  f.decisions.push(ScriptedDecision::answer(decisionOf("mouseRightClick", {{"x", "1"}, {"y", "2"}})));
  f.decisions.push(ScriptedDecision::answer(typing("b")));
  f.decisions.push(ScriptedDecision::answer(typing("c")));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("several"));
  const auto r = f.decisions.requests();
  ASSERT_EQ(r.size(), 5u);
  // Requests carry at most the last three decisions, oldest first. Request 4 holds the right click
  // and the typing of b and c; the decision with the note has been dropped.
  EXPECT_EQ(r[0].previousDecisions.size(), 0u);
  EXPECT_EQ(r[1].previousDecisions.size(), 1u);
  EXPECT_EQ(r[4].previousDecisions.size(), 3u);
  EXPECT_EQ(r[4].previousDecisions.front().directAction->actionType, "mouseRightClick");
  EXPECT_EQ(r[4].previousDecisions.back().directAction->parameters.at("text"), "c");
  // The note from the first decision is stored with step 1 and keeps going with later requests
  // even after that decision leaves the list.
  EXPECT_EQ(r[1].persistentNotes, (std::vector<PersistentNote>{{1, "file", "notes.txt"}}));
  EXPECT_EQ(r[4].persistentNotes.size(), 1u);
  // The fixture's pointer text goes only with the request right after a pointer step, here the
  // right click.
  EXPECT_EQ(r[1].pointerLocation, std::nullopt);  // after typeText
  EXPECT_EQ(r[2].pointerLocation, "500,250");     // after mouseRightClick
  EXPECT_EQ(r[3].pointerLocation, std::nullopt);
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].command, "several");
    EXPECT_EQ(r[i].stepNumber, static_cast<int64_t>(i) + 1);
    // Every request carries the command, a step number of its index plus one, and a current
    // screenshot.
    EXPECT_TRUE(r[i].screenshots.current);  // the initial screen
  }
}

TEST(DecisionLoopTest, TheAnswerGoesWithTheNextRequestOnlyAndIntoTheMemoryRecord) {
  DecisionLoopFixture f;
  f.decisions.push(ScriptedDecision::answer(question("Which name?")));
  f.decisions.push(ScriptedDecision::answer(typing("Anna")));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.orchestrator->startRun("greet"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  const OrchestratorState asking = f.orchestrator->state();
  EXPECT_EQ(asking.pendingUserPromptText, "Which name?");
  // The answer is submitted with the reply id of the pending prompt and trimmed from "  Anna " to
  // "Anna".
  ASSERT_TRUE(f.orchestrator->submitUserResponse("  Anna ", asking.pendingReplyId));
  ASSERT_TRUE(f.waitForEnd());
  const auto r = f.decisions.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].userAnswer, std::nullopt);
  EXPECT_EQ(r[1].userAnswer, "Anna");
  EXPECT_EQ(r[2].userAnswer, std::nullopt);
  const auto calls = f.memory.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The question's batch: its summary, then the answer record under the step's index.
  EXPECT_NE(calls[0].requestText.find("\n<User_answer_to_step_1>\nAnna\n</User_answer_to_step_1>"), std::string::npos);
  // Sent with the next request, the answer is no longer recorded.
  EXPECT_EQ(calls[1].requestText.find("Anna"), std::string::npos);
  EXPECT_EQ(f.orchestrator->state().phase, RunPhase::done);
}

// A policy block sends its message as feedback. A failed execution without a message sends its
// step's outcome. A completed batch sends nothing, and neither does the request after it.
TEST(DecisionLoopTest, FailedBatchesSendTheirMessageAsFeedback) {
  DecisionLoopFixture f;
  int call = 0;
  f.decisions.setFallback([](const DecisionRequest&) { return typing("x"); });
  f.batches.setAnswer([&call](RunContext&, const ActionStep& step, const ObservationCapture& c,
                              const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    switch (call++) {
      case 0: return resultWith(BatchStopReason::policyBlocked, 0, i, "Refused: not allowed");
      case 1: return resultWith(BatchStopReason::executionFailed, 1, i, std::nullopt, "Step outcome: failed: no field");
      case 2: return resultWith(BatchStopReason::batchCompleted, 1, i);
      default: {
        BatchExecutionResult r = testing::defaultBatchResult(step, c, l, t, i);
        r.taskFinished = true;
        return r;
      }
    }
  });
  ASSERT_TRUE(f.runToEnd("fail then go on"));
  const auto r = f.decisions.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].feedback, std::nullopt);
  EXPECT_EQ(r[1].feedback, "Refused: not allowed");
  EXPECT_EQ(r[2].feedback, "Step outcome: failed: no field");
  EXPECT_EQ(r[3].feedback, std::nullopt);
  const auto entries = f.memoryLog.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[0].succeeded);
  EXPECT_FALSE(entries[1].succeeded);
  // The first two entries, the policy-blocked batch and the failed batch, are stored as not
  // succeeded; the third, completed batch is stored as succeeded.
  EXPECT_TRUE(entries[2].succeeded);
}

TEST(DecisionLoopTest, RequestsCarryTheNewestMemoryTextsOnly) {
  DecisionLoopFixture f;
  // 250 marker entries are logged before the run; the run adds one more.
  for (int i = 0; i < 250; ++i) f.memoryLog.append(RunMemoryLog::markerEntry("old " + numbers::integerText(static_cast<long long>(i))));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("remember"));
  const auto r = f.decisions.requests();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].memoryTexts.size(), RunMemoryLog::kRequestEntryLimit);
  // Only the newest kRequestEntryLimit entries go with the request. Since they run from old 50 to
  // old 249, that limit is 200 here.
  EXPECT_EQ(r[0].memoryTexts.front(), "old 50");
  EXPECT_EQ(r[0].memoryTexts.back(), "old 249");
  EXPECT_EQ(f.memory.calls()[0].previousMemories.size(), RunMemoryLog::kRequestEntryLimit);
  EXPECT_EQ(f.memoryLog.size(), 251u);  // the log itself keeps everything
}

TEST(DecisionLoopTest, ASecondRunSendsTheFirstRunsMemories) {
  DecisionLoopFixture f;
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("first"));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("second"));
  const auto r = f.decisions.requests();
  ASSERT_EQ(r.size(), 2u);
  // The memory written in the first run, "memory 1", is still in the log and is sent by the second
  // run.
  EXPECT_NE(std::find(r[1].memoryTexts.begin(), r[1].memoryTexts.end(), "memory 1"), r[1].memoryTexts.end());
}

TEST(DecisionLoopTest, ShellOutputGoesWithTheNextRequestAndIntoTheMemoryText) {
  FakeClock clock;
  platform::FakeInput input{clock};
  platform::FakeDisplay display{1, {0, 0, 1000, 800}};
  platform::FakeAccessibilityTrust trust{true};
  testing::FakeAppLauncher launcher;
  testing::FakeShellCommandRunner shell;
  ShellCommandExecutionReport attempt;
  attempt.standardOutput = "file-a\nfile-b";
  shell.reportsPerCall = {attempt};
  FakeSleeper sleeper;
  // A real SystemExecutor over fake input, display, trust, app launcher and shell, so the shell
  // report is produced the way a real run produces it.
  SystemExecutor executor(SystemExecutor::Services{input, display, trust, launcher, shell, nullptr, &sleeper});

  DecisionLoopFixture f(&executor);
  // The fake batch runs a shell step through the orchestrator's executor, as the real one does.
  f.batches.setAnswer([](RunContext& run, const ActionStep& step, const ObservationCapture& c,
                         const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    if (step.actionType == "shellCommand") {
      // The executor records the shell report, which the loop then picks up after the batch.
      run.orchestrator().executor().execute(
          ActionInstruction{ActionType::Kind::shellCommand, step.text, step.parameters}, run.stopToken());
    }
    return testing::defaultBatchResult(step, c, l, t, i);
  });
  f.decisions.push(ScriptedDecision::answer(decisionOf("shellCommand", {{"command", "ls"}, {"reason", "look"}})));
  f.decisions.push(ScriptedDecision::answer(typing("x")));
  f.decisions.push(ScriptedDecision::answer(finalNote()));
  ASSERT_TRUE(f.runToEnd("list files"));

  ShellCommandExecutionReport expected = attempt;
  // The expected report is the fake's report with the command that ran filled in.
  expected.command = "ls";
  const std::string context = shellReportsContextText({expected});
  const auto r = f.decisions.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].shellContext, std::nullopt);
  EXPECT_EQ(r[1].shellContext, context);
  EXPECT_EQ(r[2].shellContext, std::nullopt);  // only the turn after the command
  const auto calls = f.memory.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The shell context is appended, after a newline, to the first batch's memory request text; the
  // next memory request no longer contains it.
  EXPECT_NE(calls[0].requestText.find("\n" + context), std::string::npos);
  EXPECT_EQ(calls[1].requestText.find("file-a"), std::string::npos);
}

// Only a readable context that is available and can scroll up or down is sent. Unreadable or empty
// text is never sent, and the request holds the raw text as stored.
TEST(DecisionLoopTest, OnlyAScrollContextThatCanScrollIsSent) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"SCROLLCTX=" R"({"available":true,"down":true,"up":false})", true},
      {"SCROLLCTX=" R"({"available":true,"down":false,"up":false})", false},
      {"SCROLLCTX=" R"({"available":false,"down":true,"up":true})", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& [text, sent] : cases) {
    DecisionLoopFixture f;
    f.setScrollText(text);
    // The fake step records its screenshots, which stores the scroll context.
    f.batches.setAnswer([&f](RunContext& run, const ActionStep& step, const ObservationCapture& c,
                             const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
      // Recording the step's screenshots is what stores the scroll context for the next request.
      f.session.recordStepScreenshots([] { return Observation{}; }, {}, run.stopToken());
      return testing::defaultBatchResult(step, c, l, t, i);
    });
    f.decisions.push(ScriptedDecision::answer(typing("x")));
    f.decisions.push(ScriptedDecision::answer(finalNote()));
    ASSERT_TRUE(f.runToEnd("scroll"));
    const auto r = f.decisions.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].scrollContext, std::nullopt);
    EXPECT_EQ(r[1].scrollContext.has_value(), sent) << text;
    if (sent && r[1].scrollContext) {
      EXPECT_EQ(*r[1].scrollContext, text);
    }
  }
}

// ---- The texts of a turn -----------------------------------------------------------------------

TEST(DecisionLoopTest, AnswerRecordAndBatchSummaryTexts) {
  const BatchExecutionResult withStep = resultWith(BatchStopReason::userInputRequested, 3, 0);  // last index 3
  const BatchExecutionResult noSteps = resultWith(BatchStopReason::userInputRequested, 0, 0);
  // The answer record is tagged with the index of the batch's last step, 3. Without steps it is a
  // plain line, and without a question or with an empty answer it is empty.
  EXPECT_EQ(recordUserAnswer(true, "yes", withStep), "\n<User_answer_to_step_3>\nyes\n</User_answer_to_step_3>");
  EXPECT_EQ(recordUserAnswer(true, "yes", noSteps), "\nUser answered: yes");
  EXPECT_EQ(recordUserAnswer(false, "yes", withStep), "");
  EXPECT_EQ(recordUserAnswer(true, "", withStep), "");

  // With no steps, the summary is the message unchanged unless it is blank or missing. With steps,
  // the last outcome is trimmed and the message is ignored.
  EXPECT_EQ(batchResultSummaryText(resultWith(BatchStopReason::userReportSuccess, 0, 0, "  ")), "");
  EXPECT_EQ(batchResultSummaryText(resultWith(BatchStopReason::userReportSuccess, 0, 0, " note\n")), " note\n");
  EXPECT_EQ(batchResultSummaryText(resultWith(BatchStopReason::userReportSuccess, 0, 0)), "");
  EXPECT_EQ(batchResultSummaryText(resultWith(BatchStopReason::userReportSuccess, 1, 0, "ignored", "  plain outcome ")),
            "plain outcome");

  // Without a message or steps, the feedback is the stop reason's raw text. A blank message gives
  // way to the trimmed step outcome.
  EXPECT_EQ(batchFeedbackText(resultWith(BatchStopReason::appLockBlocked, 0, 0)), "app_lock_blocked");
  EXPECT_EQ(batchFeedbackText(resultWith(BatchStopReason::executionFailed, 1, 0, " ", " detail ")), "detail");
}

}  // namespace
}  // namespace kestrune
