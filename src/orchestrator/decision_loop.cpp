/*
 * Runs a command as a loop of decision turns over the shared RunContext. Each turn builds a
 * request from the run state and what the last turn carried over (shell output, the user's reply,
 * failure feedback), then asks the decision source, retrying at most once. It normalises the
 * answer to a single step and runs it as a batch, unless a streamed step already ran early. After
 * the batch it counts the turn and takes the batch's capture, lock and target. It asks the user
 * when the batch needs an answer, writes a run-memory entry, and decides whether the run goes on.
 */
#include "orchestrator/decision_loop.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "backend/decision/decision_error.h"
#include "backend/decision/decision_request.h"
#include "backend/gateway.h"
#include "execution/shell_command_report.h"
#include "foundation/action_vocabulary.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "orchestrator/decision_loop_texts.h"
#include "orchestrator/history_lines.h"
#include "orchestrator/plan_normalisation.h"
#include "orchestrator/turn_status.h"

namespace kestrune {
namespace {

namespace T = decision_loop_texts;

// Only the newest decisions are sent: with five stored, buildRequest sends the last three, from
// index 2 onward.
constexpr std::size_t kPreviousDecisionsSent = 3;
// When the newest sent decision is a direct action of one of these types, the request also carries
// the current pointer location.
constexpr std::array<std::string_view, 4> kPointerActions = {"mouseLeftClick", "mouseRightClick",
                                                             "mouseDoubleLeftClick", "mouseDragAndDrop"};

// What one turn hands to the next.
struct TurnCarry {
  AppExecutionLockState lockState;
  ActiveTargetState activeTarget;
  // Keeps its text across turns; only includeShellContext says whether the next request sends it,
  // and a batch with no shell reports clears the flag.
  std::string shellContext;
  bool includeShellContext = false;
  // An empty reply leaves the older text here but clears includeUserAnswer, so it is not sent.
  std::string userAnswer;
  bool includeUserAnswer = false;
  std::string batchFeedback;
  bool includeBatchFeedback = false;
  // A first empty batch is tolerated; a second one in a row ends the run through
  // emptyDecisionsExit.
  bool previousBatchWasEmpty = false;
  // Set when a reply arrives and cleared once a decision answers a request that carried it. While
  // set, the reply is appended to each batch's memory follow-up text.
  bool answerAwaitingRecord = false;
};

// A decision that brought no step is reported like a failed request.
class NoStepError : public std::exception {
 public:
  const char* what() const noexcept override { return T::noStepErrorDescription.data(); }
};

// Ends the run: not running, the published running flag down. Publishes
// nothing else.
void finishRun(RunContext& run) { run.endRun(); }

// The end at the loop head or after the end-of-turn check: the timing closed, done, the turn
// count. A stopped run only ends: its Stop already published the idle state.
void normalEndExit(RunContext& run) {
  if (run.isActive()) {
    run.recordCommandTimingSample();
    // A batch adds at least one to the iteration, so the published step number is clamped to the
    // turn limit.
    const int64_t step = std::min(run.iteration, Orchestrator::kMaxIterations);
    run.updateWhileActive([step](OrchestratorState& s) {
      s.phase = RunPhase::done;
      s.stepNumber = step;
      s.endedAtTurnLimit = true;  // an active run ends here only once it has used every turn
    });
  }
  finishRun(run);
}

// The phase comes from finishedPhase, so a finished batch whose stop reason is a failure publishes
// error rather than done.
void finishedExit(RunContext& run, RunPhase phase) {
  turn_status::publishRunEnd(run, phase);
  run.recordCommandTimingSample();
  finishRun(run);
}

// Publishes the failure status and then the high-demand observation before ending.
void decisionFailureExit(RunContext& run) {
  turn_status::publishDecisionFailure(run);
  turn_status::publishHighDemandObservation(run);
  run.recordCommandTimingSample();
  finishRun(run);
}

// Reached only on the second empty batch in a row; the same text is logged, published as the
// failure and published as the observation.
void emptyDecisionsExit(RunContext& run) {
  run.orchestrator().log().error(T::emptyDecisionsError);
  turn_status::publishFailure(run, T::emptyDecisionsError);
  turn_status::publishObservation(run, T::emptyDecisionsError);
  run.recordCommandTimingSample();
  finishRun(run);
}

// The reply wait ended because the run was stopped. The step-timing entry the question opened
// is closed as on every other exit.
void stoppedWhileAskingExit(RunContext& run) {
  // Ends without publishing anything.
  run.recordCommandTimingSample();
  finishRun(run);
}

// An empty or unparseable text is dropped, as is one whose flags say available but neither up nor
// down.
bool qualifiesAsScrollContext(const std::string& text) {
  if (text.empty()) return false;
  const auto flags = parseScrollContextFlags(text);
  return flags && flags->available && (flags->up || flags->down);
}

// A decision without a direct action never counts as a pointer action.
bool isPointerAction(const Decision& decision) {
  if (!decision.directAction) return false;
  return std::find(kPointerActions.begin(), kPointerActions.end(), decision.directAction->actionType) !=
         kPointerActions.end();
}

class DecisionLoop {
 public:
  DecisionLoop(RunContext& run, const DecisionLoopServices& services)
      : run_(run), services_(services), session_(run.orchestrator().screenshotSession()) {}

  void run() {
    // The initial screen is ensured before the first request, so the first request can carry a
    // screenshot context.
    session_.ensureInitialScreen(run_.screenshotPermissionCallbacks(), run_.stopToken());
    capture_ = ObservationCapture{"", run_.clock().now()};
    turn_status::publishPlanningObservation(run_, "");
    for (;;) {
      // Stop and turn limit are checked before every turn.
      if (!run_.isActive() || run_.iteration >= Orchestrator::kMaxIterations) return normalEndExit(run_);
      if (!turn()) return;
    }
  }

 private:
  // One turn; false when it ended the run.
  bool turn() {
    turn_status::beginDecisionTurn(run_);
    // A step with a fresh random id, handed to batchMemoryEntry for every batch this turn records.
    const ActionStep placeholder{Uuid::random(), std::string(T::placeholderActionType), "", {}};
    EarlyExecutionOutcome early;
    turn_status::showPlanningStatus(run_);

    DecisionRequest request = buildRequest();
    turn_status::showWorkingStatus(run_);

    // Copied before the request so a step run early, during streaming, uses the capture, lock,
    // target and iteration that the request was built from.
    const int64_t requestIteration = run_.iteration;
    const ObservationCapture requestCapture = capture_;
    const AppExecutionLockState requestLock = carry_.lockState;
    const ActiveTargetState requestTarget = carry_.activeTarget;
    const EarlyDecisionCallback onEarly = [&](const std::string& actionType, const ParameterMap& parameters) {
      runEarlyExecution(early, actionType, parameters, requestCapture, requestLock, requestTarget, requestIteration);
    };

    std::optional<Decision> decision;
    std::exception_ptr failure;
    try {
      // While streaming, decide may call onEarly, which can run a batch and store it in
      // early.result before decide returns.
      decision = services_.decide(request, onEarly, run_.stopToken());
    } catch (const DecisionModule::DecisionError& e) {
      if (!run_.isActive()) return stoppedDuringRequest(early, placeholder);
      // Only a rejected answer is retried with the error's retry feedback added; any other
      // decision error retries the unchanged request.
      const DecisionRequest retry =
          e.kind() == DecisionModule::DecisionError::Kind::rejectedAnswer ? request.addingRetryFeedback(e.retryFeedback())
                                                                           : request;
      // There is only one retry; a failing retry leaves decision empty and keeps its exception in
      // failure.
      decision = retryOnce(retry, onEarly, failure);
    } catch (const std::exception&) {
      if (!run_.isActive()) return stoppedDuringRequest(early, placeholder);
      decision = retryOnce(request, onEarly, failure);
    }
    // A stop that came during a successful request still ends the turn here, after any early step
    // is recorded.
    if (!run_.isActive()) return stoppedDuringRequest(early, placeholder);

    std::optional<ActionStep> step;
    if (decision) {
      if (const auto report = DecisionModule::assistantReportOf(*decision)) {
        run_.postAssistantReport(report->title, report->text);
      }
      // A decision answering a request that carried the user's reply means the reply no longer
      // needs recording.
      if (request.userAnswer) carry_.answerAwaitingRecord = false;
      turn_status::showWorkingStatus(run_);
      // Decisions whose rendered history entry is empty are not kept, so they never reach later
      // requests.
      if (!renderDecisionEntry(std::nullopt, true, *decision).empty()) run_.previousDecisions.push_back(*decision);
      if (const auto& info = decision->importantInfoForFutureSteps) {
        // The note is tagged with the step number this turn's request used, which is iteration +
        // 1.
        run_.persistentNotes.push_back(PersistentNote{run_.iteration + 1, info->topic, info->value});
      }
      step = normalizePlanSteps(*decision);
      // A decision that normalises to no step is reported with the no-step text instead of an
      // empty failure.
      if (!step) failure = std::make_exception_ptr(NoStepError());
    }

    if (!step) {
      // The step that ran early has happened: it is counted and remembered before the run ends.
      // The turn ends in the decision failure, so a question it streamed is not asked (its
      // answer would go nowhere, and it is not remembered) and the memory module is not asked
      // either.
      if (early.result) recordEarlyBatch(*early.result, placeholder);
      reportDecisionFailure(failure);
      decisionFailureExit(run_);
      return false;
    }
    turn_status::showWorkingStatus(run_);

    // The early result wins, so the step is never run twice, even when the final decision's step
    // differs from the one streamed.
    const BatchExecutionResult result =
        early.result ? *early.result
                     : services_.runBatch(run_, *step, capture_, carry_.lockState, carry_.activeTarget, run_.iteration);
    if (!afterBatch(result, placeholder)) return false;
    return endOfTurn(result);
  }

  std::optional<Decision> retryOnce(const DecisionRequest& request, const EarlyDecisionCallback& onEarly,
                                    std::exception_ptr& failure) {
    try {
      return services_.decide(request, onEarly, run_.stopToken());
    } catch (const std::exception&) {
      failure = std::current_exception();
      return std::nullopt;
    }
  }

  // The request ended because the run was stopped. A step that ran early is still remembered.
  bool stoppedDuringRequest(EarlyExecutionOutcome& early, const ActionStep& placeholder) {
    if (early.result) afterBatch(*early.result, placeholder);
    finishRun(run_);
    return false;
  }

  DecisionRequest buildRequest() {
    DecisionRequest request;
    request.command = run_.command();
    request.stepNumber = run_.iteration + 1;
    request.memoryTexts = run_.requestMemoryTexts();
    const auto& decisions = run_.previousDecisions;
    // With fewer than three stored decisions the whole list is sent.
    const std::size_t first = decisions.size() > kPreviousDecisionsSent ? decisions.size() - kPreviousDecisionsSent : 0;
    request.previousDecisions.assign(decisions.begin() + static_cast<std::ptrdiff_t>(first), decisions.end());
    request.persistentNotes = run_.persistentNotes;
    if (carry_.includeShellContext) request.shellContext = carry_.shellContext;
    if (carry_.includeUserAnswer) request.userAnswer = carry_.userAnswer;
    const std::string scroll = session_.latestScrollContext();
    if (qualifiesAsScrollContext(scroll)) request.scrollContext = scroll;
    if (carry_.includeBatchFeedback) request.feedback = carry_.batchFeedback;
    // The pointer is read only when the pointer-location service is set.
    if (!request.previousDecisions.empty() && isPointerAction(request.previousDecisions.back()) &&
        services_.pointerLocation) {
      request.pointerLocation = services_.pointerLocation();
    }
    request.screenshots = session_.currentScreenshotContext();
    return request;
  }

  void runEarlyExecution(EarlyExecutionOutcome& early, const std::string& actionType, const ParameterMap& parameters,
                         const ObservationCapture& capture, const AppExecutionLockState& lock,
                         const ActiveTargetState& target, int64_t iteration) {
    // A retried request streams its step again: the turn's step runs once.
    if (early.result) return;
    if (!run_.isActive()) return;
    // The streamed action becomes a direct-action decision so it passes the same normalisation as
    // a final decision; one that normalises to no step does not run.
    Decision streamed;
    streamed.directAction = Decision::DirectAction{actionType, parameters, ""};
    const std::optional<ActionStep> step = normalizePlanSteps(streamed);
    if (!step) return;
    // A retried request can stream again, but the early check above keeps only the first batch.
    early.storeFirstResult(actionType, services_.runBatch(run_, *step, capture, lock, target, iteration));
  }

  void reportDecisionFailure(const std::exception_ptr& failure) {
    // The default text stays when there is no failure or when the stored exception does not derive
    // from std::exception.
    std::string text = std::string(T::noStepErrorDescription);
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        text = decisionFailureText(e);
      } catch (...) {
      }
    }
    run_.orchestrator().log().error(std::string(T::requestFailedLogPrefix) + text);
  }

  // The early batch of a turn that ends in the decision failure: counted, its capture, lock,
  // target and shell output taken, and stored in the run memory under its own description;
  // except a question or a note to the user: it was shown, but the user never answered it, and
  // every later request would carry it as a step performed.
  void recordEarlyBatch(const BatchExecutionResult& result, const ActionStep& placeholder) {
    // An empty batch still uses a turn: zero executed steps add 1.
    run_.iteration += std::max<int64_t>(1, static_cast<int64_t>(result.executedSteps.size()));
    capture_ = result.observationCapture;
    carry_.lockState = result.lockState;
    carry_.activeTarget = result.activeTarget;
    (void)takeShellCommandReports(run_.orchestrator().executor());
    if (const auto last = lastExecutedBatchStep(result.executedSteps); last && speaksToUser(last->step)) return;
    run_.appendMemoryEntry(batchMemoryEntry(result, placeholder, fallbackMemoryText(result)));
  }

  static bool speaksToUser(const ActionStep& step) {
    const ActionType::Kind kind = ActionType::fromRawValue(step.actionType).kind();
    return kind == ActionType::Kind::inputNeeded || kind == ActionType::Kind::statusNote;
  }

  // Counts the batch, takes its capture, lock and target and the shell output, asks the user
  // when the batch asks, and records it in the run memory. False when the run ended here.
  bool afterBatch(const BatchExecutionResult& result, const ActionStep& placeholder) {
    // Same bookkeeping as recordEarlyBatch, but here the shell output is carried into the next
    // request.
    run_.iteration += std::max<int64_t>(1, static_cast<int64_t>(result.executedSteps.size()));
    capture_ = result.observationCapture;
    carry_.lockState = result.lockState;
    carry_.activeTarget = result.activeTarget;
    const std::vector<ShellCommandExecutionReport> reports = takeShellCommandReports(run_.orchestrator().executor());
    if (!reports.empty()) {
      carry_.shellContext = shellReportsContextText(reports);
      carry_.includeShellContext = true;
    } else {
      carry_.includeShellContext = false;
    }

    // A batch that ran a step resets the empty-batch streak.
    if (result.stopReason == BatchStopReason::emptyBatch) {
      if (carry_.previousBatchWasEmpty) {
        emptyDecisionsExit(run_);
        return false;
      }
      carry_.previousBatchWasEmpty = true;
    } else {
      carry_.previousBatchWasEmpty = false;
    }

    // This depends on the enum's order: only user_input_requested, user_report_success and
    // user_report_failed get a summary. Reordering BatchStopReason changes which stop reasons get
    // one.
    const std::string summary = static_cast<int>(result.stopReason) <= static_cast<int>(BatchStopReason::userReportFailed)
                                    ? batchResultSummaryText(result)
                                    : std::string();
    if (result.needsUserInput && result.userFacingText) {
      // Blocks until the user replies or the run is stopped.
      const std::string reply = run_.awaitUserResponse(*result.userFacingText);
      if (!run_.isActive()) {
        stoppedWhileAskingExit(run_);
        return false;
      }
      // An empty reply keeps the older answer and its record flag but stops the answer from being
      // sent.
      if (!reply.empty()) {
        carry_.userAnswer = reply;
        carry_.answerAwaitingRecord = true;
      }
      carry_.includeUserAnswer = !reply.empty();
    } else {
      carry_.includeUserAnswer = false;
    }
    // The shell text is joined on a new line after the summary.
    const std::string shellAddition = reports.empty() ? std::string() : "\n" + carry_.shellContext;
    const std::string answerRecord = recordUserAnswer(carry_.answerAwaitingRecord, carry_.userAnswer, result);

    // The phase shown while the memory follow-up runs is set here and restored afterwards, before
    // the entry is appended.
    const RunPhase kept = turn_status::beginMemoryWriting(run_);
    const std::string memory = requestMemoryFollowUp(services_.memoryRoute, result, summary + shellAddition + answerRecord,
                                                     run_.requestMemoryTexts(), run_.stopToken());
    turn_status::restorePhase(run_, kept);
    run_.appendMemoryEntry(batchMemoryEntry(result, placeholder, memory));
    turn_status::endMemoryWriting(run_);

    // Only failure reasons send feedback to the next request. The text is the batch message, else
    // the last step's outcome, else the stop reason's raw value.
    carry_.includeBatchFeedback = sendsBatchFeedback(result.stopReason);
    carry_.batchFeedback = carry_.includeBatchFeedback ? batchFeedbackText(result) : std::string();
    return true;
  }

  // False when the run ended.
  bool endOfTurn(const BatchExecutionResult& result) {
    // A finished task ends the run even when turns remain.
    if (result.taskFinished) {
      finishedExit(run_, finishedPhase(result.stopReason));
      return false;
    }
    // Checked after the batch so the loop head does not start one more turn for a stopped run or
    // one at its limit.
    if (!run_.isActive() || run_.iteration >= Orchestrator::kMaxIterations) {
      normalEndExit(run_);
      return false;
    }
    return true;
  }

  RunContext& run_;
  const DecisionLoopServices& services_;
  ScreenshotSession& session_;
  ObservationCapture capture_;
  TurnCarry carry_;
};

}  // namespace

// The gateway and display are held by reference and must outlive every call of the returned
// source.
DecisionLoopServices::DecisionSource decisionSourceOf(BackendGateway& gateway, platform::Display& display) {
  return [&gateway, &display](const DecisionRequest& request, const EarlyDecisionCallback& early,
                              std::stop_token stop) {
    return DecisionModule::requestDecision(gateway, display, request, early, std::move(stop));
  };
}

// The input and display are held by reference and must outlive the returned callable.
DecisionLoopServices::PointerLocation pointerLocationOf(platform::Input& input, platform::Display& display) {
  return [&input, &display] { return turn_status::currentPointerLocationText(input, display); };
}

void runDecisionLoop(RunContext& run, const DecisionLoopServices& services) {
  try {
    DecisionLoop(run, services).run();
  } catch (const std::exception& e) {
    run.orchestrator().log().error(std::string("Decision loop ended by an unexpected error: ") + e.what());
    run.recordCommandTimingSample();
    run.endRun();
  }
}

Orchestrator::RunBody decisionLoopBody(const DecisionLoopServices& services) {
  // The services are held by reference and must outlive the run body.
  return [&services](RunContext& run) { runDecisionLoop(run, services); };
}

std::string recordUserAnswer(bool answerAwaitingRecord, const std::string& answer, const BatchExecutionResult& result) {
  // Nothing is recorded when no answer is waiting or the answer is empty.
  if (!answerAwaitingRecord || answer.empty()) return {};
  if (result.executedSteps.empty()) return std::string(T::userAnsweredPrefix) + answer;
  const std::string index = numbers::integerText(static_cast<long long>(result.executedSteps.back().index));
  const std::string tag = std::string(T::userAnswerTagName) + index;
  // For answer "yes" after a step with index 4, the text is a new line, then the tag
  // T::userAnswerTagName + "4" wrapping "yes" on its own line.
  return "\n<" + tag + ">\n" + answer + "\n</" + tag + ">";
}

// The last step's outcome wins over the message; a message made only of whitespace gives the empty
// text.
std::string batchResultSummaryText(const BatchExecutionResult& result) {
  if (!result.executedSteps.empty()) return outcomeSummaryText(result.executedSteps.back().outcome.summary);
  if (result.message && !text::trimWhitespaceAndNewlines(*result.message).empty()) return *result.message;
  return {};
}

// The order is the reverse of the summary: the trimmed message first, then the last outcome, then
// the raw stop reason, so the result is never empty.
std::string batchFeedbackText(const BatchExecutionResult& result) {
  if (result.message && !text::trimWhitespaceAndNewlines(*result.message).empty()) {
    return text::trimWhitespaceAndNewlines(*result.message);
  }
  if (!result.executedSteps.empty()) {
    const std::string detail = text::trimWhitespaceAndNewlines(result.executedSteps.back().outcome.summary);
    if (!detail.empty()) return detail;
  }
  return std::string(rawValue(result.stopReason));
}

bool sendsBatchFeedback(BatchStopReason reason) {
  return reason == BatchStopReason::executionFailed || reason == BatchStopReason::policyBlocked ||
         reason == BatchStopReason::appLockBlocked;
}

// Every failure-like stop reason maps to the error phase, and anything else, empty_batch included,
// maps to done.
RunPhase finishedPhase(BatchStopReason reason) {
  switch (reason) {
    case BatchStopReason::userReportFailed:
    case BatchStopReason::userReportBlocked:
    case BatchStopReason::executionFailed:
    case BatchStopReason::policyBlocked:
    case BatchStopReason::appLockBlocked:
      return RunPhase::error;
    default:
      return RunPhase::done;
  }
}

std::string decisionFailureText(const std::exception& error) {
  if (const auto* backend = dynamic_cast<const BackendGateway::BackendError*>(&error)) {
    // A status error of code 503 with body "busy" reads "unexpectedStatus(503): busy"; any other
    // backend error reads "invalidResponse", with ": " and its message when it has one.
    if (backend->kind() == BackendGateway::BackendError::Kind::unexpectedStatus) {
      return "unexpectedStatus(" + numbers::integerText(static_cast<long long>(backend->code())) +
             "): " + backend->body();
    }
    return backend->message().empty() ? std::string("invalidResponse") : "invalidResponse: " + backend->message();
  }
  if (const auto* decision = dynamic_cast<const DecisionModule::DecisionError*>(&error)) return decision->description();
  return error.what();
}

}  // namespace kestrune
