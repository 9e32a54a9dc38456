#pragma once

// What running a batch of planned steps produces and hands back to the decision loop: the record
// of each executed step, the batch's result with the reason it ended, the capture that travels
// from batch to batch, and the application lock and active target values. Also the two readers
// of step parameters that the batch executor uses for the steps that only speak to the user.
//
// Plain values, copied on assignment; none of them is written to or read from JSON.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/action_vocabulary.h"
#include "foundation/clock.h"
#include "observation/observation.h"
#include "orchestrator/run_types.h"

namespace kestrune {

// An observation text with the time it was taken; a batch starts with one and returns one.
struct ObservationCapture {
  std::string text;
  SystemTime capturedAt{};
};

// The outcome of one executed step, as the step-outcome summary makes it from the step's
// observation. For a step that the executor ran, false ends the batch with execution_failed.
struct ExecutedStepOutcome {
  bool succeeded = false;
  std::string summary;  // one-line outcome text
};

// One record per step that ran, in the order the steps ran.
struct ExecutedBatchStep {
  // The step count the batch was started with plus the step's 1-based position in the batch.
  std::int64_t index = 0;
  ActionStep step;
  Observation observation;
  ExecutedStepOutcome outcome;
};

// Why a batch ended. The order is the order of the raw values below; user_report_failed,
// user_report_blocked, app_lock_blocked and stopped_by_llm parse and print like the others
// although no batch produces them.
enum class BatchStopReason {
  userInputRequested,   // "user_input_requested": an inputNeeded step, the user must answer
  userReportSuccess,    // "user_report_success": a statusNote step
  userReportFailed,     // "user_report_failed"
  userReportBlocked,    // "user_report_blocked"
  batchCompleted,       // "batch_completed": every step ran
  executionFailed,      // "execution_failed": a step ran and did not succeed
  policyBlocked,        // "policy_blocked": a step was refused before it ran
  appLockBlocked,       // "app_lock_blocked"
  stoppedByLLM,         // "stopped_by_llm"
  emptyBatch,           // "empty_batch": the batch had no steps
};

std::string_view rawValue(BatchStopReason reason);
// Exact, case-sensitive match against the ten raw values.
std::optional<BatchStopReason> batchStopReasonFromRawValue(std::string_view raw);

// An application as a step or the lock names it. One made by the lock rules never holds an
// empty text and never has both parts absent (no target at all is an absent optional).
struct AppLockTarget {
  std::optional<std::string> appName;
  std::optional<std::string> bundleID;
};

// The application the run is locked to; absent until the first locked step has run.
struct AppExecutionLockState {
  std::optional<AppLockTarget> target;
};

// The active target that the decision loop hands into a batch and takes back from its result.
struct ActiveTargetState {
  std::optional<AppLockTarget> target;
};

// The outcome of one batch, built once by the batch executor.
struct BatchExecutionResult {
  BatchStopReason stopReason = BatchStopReason::emptyBatch;
  std::vector<ExecutedBatchStep> executedSteps;  // empty for empty_batch
  ObservationCapture observationCapture;         // handed to the next batch
  AppExecutionLockState lockState;               // the lock as the batch leaves it
  ActiveTargetState activeTarget;                // the active target the batch received
  // The task is finished: true for empty_batch; for user_report_success the statusNote's final
  // flag read with parseBoolText (absent or unreadable: false); false otherwise.
  bool taskFinished = false;
  bool needsUserInput = false;  // true only for user_input_requested
  // The stop message: a fixed text for empty_batch, the refusal text for policy_blocked,
  // "Policy block: " and the lock note for app_lock_blocked; absent otherwise.
  std::optional<std::string> message;
  // The question of an inputNeeded step, the text of a statusNote step; absent otherwise.
  std::optional<std::string> userFacingText;
};

// The user-facing text of an inputNeeded or statusNote step read from its parameters (see
// batch_types.cpp for the rules); nothing for any other kind, and nothing for a step of these
// kinds that lacks its text, which the batch executor then refuses.
std::optional<std::string> userFacingText(const ActionStep& step, const ActionType& kind);

// A yes/no answer of a parameter text: trimmed and lower-cased, "true", "yes", "1" give true,
// "false", "no", "0" give false; anything else (the empty text included) and no text give nothing.
std::optional<bool> parseBoolText(std::optional<std::string_view> text);

}  // namespace kestrune

// A stop reason hashes as its raw-value text.
template <>
struct std::hash<kestrune::BatchStopReason> {
  std::size_t operator()(kestrune::BatchStopReason reason) const noexcept {
    return std::hash<std::string_view>{}(kestrune::rawValue(reason));
  }
};
