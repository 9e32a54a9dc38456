/*
 * Runs one decided step as a batch and returns what happened, together with the lock state, active
 * target and observation capture that the caller carries into the next batch. `Batch` accumulates
 * `result_` as it goes. It checks the iteration limit and stop, prepares scroll-area parameters,
 * announces the step, and sends questions and notes down a path without execution. For other steps
 * it consults the application lock and runs the step between screenshots. Only a step whose
 * observation counts as succeeded refreshes the active target and the lock. `stepOutcomeSummary`
 * turns an observation's receipt into the success flag and text that each recorded step carries.
 */
#include "orchestrator/batch_executor.h"

#include <exception>
#include <utility>

#include "foundation/action_vocabulary.h"
#include "foundation/coordinate_resolver.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/orchestrator_texts.h"
#include "orchestrator/outcome_texts.h"
#include "orchestrator/scroll_target.h"
#include "orchestrator/step_run.h"
#include "orchestrator/step_run_texts.h"
#include "platform/display.h"

namespace kestrune {
namespace {

namespace texts = step_texts;
namespace ot = outcome_texts;

// Absent only when the key is missing; a present value is trimmed and may come back as an empty
// string.
std::optional<std::string> trimmedParameter(const ActionStep& step, std::string_view key) {
  const auto it = step.parameters.find(std::string(key));
  if (it == step.parameters.end()) return std::nullopt;
  return text::trimWhitespaceAndNewlines(it->second);
}

// For example, step 3 gives `stepPrefix` followed by "3".
std::string stepTitle(int64_t stepNumber) {
  return std::string(texts::stepPrefix) + numbers::integerText(static_cast<long long>(stepNumber));
}

// The observation of a question or note shown to the user: performed, nothing executed.
Observation userStepObservation(const ActionStep& step, const ActionType& kind, const std::string& userText,
                                SystemTime now) {
  // The receipt records a performed no-op, so `stepOutcomeSummary` reports the user step as
  // succeeded.
  AXActionReceipt receipt;
  receipt.actionName = step.actionType;
  receipt.method = AXActionReceiptMethod::noOp;
  receipt.outcome = AXActionReceiptOutcome::performed;
  receipt.preparationText = trimmedParameter(step, keys::question);
  receipt.executionText = trimmedParameter(step, keys::message);
  receipt.detail = trimmedParameter(step, keys::reason);
  // For inputNeeded with both a non-empty question and a non-empty reason, the observation text
  // becomes "question\nreason" in place of the user text; in every other case the user text
  // stands.
  std::string text = userText;
  if (kind.kind() == ActionType::Kind::inputNeeded && receipt.preparationText && !receipt.preparationText->empty() &&
      receipt.detail && !receipt.detail->empty()) {
    text = *receipt.preparationText + "\n" + *receipt.detail;
  }
  return Observation{std::move(text), std::move(receipt), now};
}

// Holds references to the run, the services and the step, so it must not outlive the call that
// made it. `finish` moves `result_` out, so each Batch runs once.
class Batch {
 public:
  Batch(RunContext& run, StepServices& services, const ActionStep& step, const ObservationCapture& capture,
        const AppExecutionLockState& lockState, const ActiveTargetState& activeTarget, int64_t iteration)
      : run_(run), services_(services), clock_(services.timeSource()), step_(step), iteration_(iteration) {
    result_.observationCapture = capture;
    result_.lockState = lockState;
    result_.activeTarget = activeTarget;
  }

  BatchExecutionResult run() {
    // Once the iteration count has reached `kMaxIterations`, nothing runs and the task is marked
    // finished. For example, with a limit of 50 and `iteration_` at 50, the result is an empty
    // batch.
    if (Orchestrator::kMaxIterations - iteration_ <= 0) {
      result_.stopReason = BatchStopReason::emptyBatch;
      result_.taskFinished = true;
      result_.message = std::string(ot::emptyBatchMessage);
      return std::move(result_);
    }
    // Step numbers are one-based: iteration 0 runs step 1.
    const int64_t stepNumber = iteration_ + 1;  // the list holds this one step, at position 0
    const ActionType kind = ActionType::fromRawValue(step_.actionType);
    // A stop before anything else is still recorded as a stopped step, and ends the batch as an
    // execution failure.
    if (run_.stopRequested()) return stopped(stepNumber);

    // Scroll-area parameters go only into this copy. The lock check and execution see them, while
    // the later target and lock refresh read the unaltered `step_`.
    ActionStep runStep = step_;
    if (kind.kind() == ActionType::Kind::scrollUpDown) {
      try {
        platform::Display& display = services_.display;
        // Resolving the area can throw; the failure is published and ends the batch as a policy
        // block before the step is announced.
        const auto area = CoordinateResolver::resolveFromPayload(step_.parameters, display.mainDisplayID(), display);
        // Each size is written with three decimals, for example 412.5 becomes "412.500".
        runStep.parameters[std::string(keys::scrollAreaHeightPoints)] = numbers::fixedText(area.height(), 3);
        runStep.parameters[std::string(keys::scrollAreaWidthPoints)] = numbers::fixedText(area.width(), 3);
        runStep.parameters[std::string(keys::scrollAreaHeightBasis)] = std::string(texts::scrollAreaBasis);
        runStep.parameters[std::string(keys::scrollMarginRatio)] = std::string(texts::scrollMarginRatio);
      } catch (const std::exception& error) {
        std::string text = std::string(texts::scrollAreaFailurePrefix) + error.what();
        run_.publishObservationWhileActive(Observation{text, std::nullopt, clock_.now()});
        return finish(BatchStopReason::policyBlocked, std::move(text));
      }
    }

    announceStep(stepNumber);

    // Questions and notes skip the application lock and the screenshot session.
    if (kind.kind() == ActionType::Kind::inputNeeded || kind.kind() == ActionType::Kind::statusNote) {
      return userStep(stepNumber, kind);
    }

    // The lock note from a check that does not block is neither published nor stored in the
    // result.
    AppLockCheckResult check = services_.appLock.checkAppLock(runStep, result_.lockState);
    result_.lockState = check.lockState;
    if (check.blocked) {
      const std::string note = check.note.value_or("");
      run_.publishObservationWhileActive(
          Observation{std::string(ot::appLockRefusalPrefix) + note, std::nullopt, clock_.now()});
      return finish(BatchStopReason::appLockBlocked, "Policy block: " + note);
    }

    Observation observation = runCaptured(runStep);
    run_.publishObservationWhileActive(observation);
    // The next decision sees this observation's text and timestamp in place of the capture handed
    // in.
    result_.observationCapture = ObservationCapture{observation.text, observation.timestamp};
    const std::string doneDetail = stepTitle(stepNumber) + std::string(texts::stepDoneSuffix);
    run_.updateWhileActive([&](OrchestratorState& s) {
      s.phase = RunPhase::verifying;
      s.statusTitle = std::string(texts::stepDoneTitle);
      s.statusDetail = doneDetail;
    });
    const ExecutedStepOutcome outcome = stepOutcomeSummary(observation);
    const bool succeeded = outcome.succeeded;
    record(stepNumber, std::move(observation), outcome);
    // A failed step returns before the refresh, so the active target and the lock keep the values
    // handed in.
    if (!succeeded) return finish(BatchStopReason::executionFailed);

    // The active target is resolved before the lock is refreshed, and both only after a successful
    // step.
    resolveScrollTargetApp(services_.workspace, services_.index, step_, result_.activeTarget.target);
    result_.lockState.target = services_.appLock.refreshAppLock(step_, result_.lockState.target);
    // One step per batch: after it, and after any scroll step, the batch is complete.
    return finish(BatchStopReason::batchCompleted);
  }

 private:
  void announceStep(int64_t stepNumber) {
    const std::string label = actionDisplayLabel(step_.actionType);
    const std::string trimmedText = text::trimWhitespaceAndNewlines(step_.text);
    // For example, a label with the text "Save" gives label, `labelConnector`, "Save"; with blank
    // text the detail is the label alone.
    std::string detail = trimmedText.empty() ? label : label + std::string(texts::labelConnector) + trimmedText;
    run_.updateWhileActive([&](OrchestratorState& s) {
      s.phase = RunPhase::executing;
      s.stepNumber = stepNumber;
      s.currentActionType = step_.actionType;
      s.statusTitle = stepTitle(stepNumber);
      s.statusDetail = std::move(detail);
    });
  }

  BatchExecutionResult userStep(int64_t stepNumber, const ActionType& kind) {
    const std::optional<std::string> userText = userFacingText(step_, kind);
    // A user step without user-facing text is recorded nowhere and ends as a policy block.
    if (!userText) {
      const std::string text(ot::missingUserTextMessage);
      run_.publishObservationWhileActive(Observation{text, std::nullopt, clock_.now()});
      return finish(BatchStopReason::policyBlocked, text);
    }
    Observation observation = userStepObservation(step_, kind, *userText, clock_.now());
    run_.publishObservationWhileActive(observation);
    const ExecutedStepOutcome outcome = stepOutcomeSummary(observation);
    record(stepNumber, std::move(observation), outcome);
    result_.userFacingText = userText;
    // A question stops the batch to wait for the user, and shows the question text as the status
    // detail.
    if (kind.kind() == ActionType::Kind::inputNeeded) {
      run_.updateWhileActive([&](OrchestratorState& s) {
        s.statusTitle = std::string(OrchestratorTexts::userQuestionTitle);
        s.statusDetail = userText;
      });
      result_.needsUserInput = true;
      return finish(BatchStopReason::userInputRequested);
    }
    run_.updateWhileActive([&](OrchestratorState& s) {
      s.statusTitle = std::string(texts::statusNoteTitle);
      s.statusDetail = userText;
    });
    // The step is final only when `isFinalStep` parses as true; a missing or unparsable value
    // counts as false.
    const auto flag = step_.parameters.find(std::string(keys::isFinalStep));
    result_.taskFinished =
        parseBoolText(flag == step_.parameters.end() ? std::nullopt : std::optional<std::string_view>(flag->second))
            .value_or(false);
    return finish(BatchStopReason::userReportSuccess);
  }

  // The step between its two screenshots. The session captures before the step and runs it
  // only once it has a picture; a stop before that leaves no observation of the step.
  Observation runCaptured(const ActionStep& runStep) {
    // Checking here avoids starting a screenshot session once stop has been requested.
    if (run_.stopRequested()) return stoppedObservation();
    ScreenshotSession::StepRecording recording = run_.orchestrator().screenshotSession().recordStepScreenshots(
        [&] { return executeStep(run_, services_, runStep); }, run_.screenshotPermissionCallbacks(),
        run_.stopToken());
    // No observation means the session stopped before the step ran, so it is reported as stopped.
    if (!recording.observation) return stoppedObservation();
    return std::move(*recording.observation);
  }

  Observation stoppedObservation() {
    return stoppedStepObservation(stepReceiptTexts(step_), std::nullopt, std::nullopt, clock_.now());
  }

  BatchExecutionResult stopped(int64_t stepNumber) {
    Observation observation = stoppedObservation();
    const ExecutedStepOutcome outcome = stepOutcomeSummary(observation);
    record(stepNumber, std::move(observation), outcome);
    return finish(BatchStopReason::executionFailed);
  }

  void record(int64_t stepNumber, Observation observation, ExecutedStepOutcome outcome) {
    result_.executedSteps.push_back(ExecutedBatchStep{stepNumber, step_, std::move(observation), std::move(outcome)});
  }

  // Moves the result out; the Batch must not be used afterwards.
  BatchExecutionResult finish(BatchStopReason reason, std::optional<std::string> message = std::nullopt) {
    result_.stopReason = reason;
    result_.message = std::move(message);
    return std::move(result_);
  }

  RunContext& run_;
  StepServices& services_;
  const Clock& clock_;
  const ActionStep& step_;
  const int64_t iteration_;
  BatchExecutionResult result_;
};

}  // namespace

// A missing receipt or any outcome other than performed counts as failure. For example, an outcome
// with the detail " a\nb " gives the with-detail prefix, the outcome name, the separator and "a
// b".
ExecutedStepOutcome stepOutcomeSummary(const Observation& observation) {
  if (!observation.receipt) return {false, std::string(ot::noReceiptSummary)};
  const AXActionReceipt& receipt = *observation.receipt;
  if (receipt.outcome == AXActionReceiptOutcome::performed) return {true, std::string(ot::performedSummary)};
  std::string detail = text::trimWhitespaceAndNewlines(receipt.detail.value_or(""));
  for (char& c : detail) {
    if (c == '\n') c = ' ';
  }
  const std::string name(rawValue(receipt.outcome));
  if (detail.empty()) return {false, std::string(ot::outcomeWithoutDetailPrefix) + name};
  return {false, std::string(ot::outcomeWithDetailPrefix) + name + std::string(ot::outcomeDetailSeparator) + detail};
}

BatchExecutionResult executeBatch(RunContext& run, StepServices& services, const ActionStep& step,
                                  const ObservationCapture& capture, const AppExecutionLockState& lockState,
                                  const ActiveTargetState& activeTarget, int64_t iteration) {
  // A temporary Batch is built for the one call, so no state carries over between batches except
  // through the returned result.
  return Batch(run, services, step, capture, lockState, activeTarget, iteration).run();
}

}  // namespace kestrune
