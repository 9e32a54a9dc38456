#pragma once

// One planned step as a batch: the turn budget, the scroll area of a scroll step, the steps that
// only speak to the user, the application lock, and the step's run between a screenshot before
// and one after, with the status writes around it and the outcome the decision loop goes on
// with.

#include <cstdint>

#include "orchestrator/batch_types.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/step_services.h"

namespace kestrune {

// A step's outcome from its observation: performed succeeds; no receipt, or any other outcome,
// does not, with the receipt's detail on one line.
ExecutedStepOutcome stepOutcomeSummary(const Observation& observation);

// Runs `step` as turn `iteration` + 1 of the run and says how the loop goes on; never throws.
// With 50 or more turns used it returns empty_batch at once and publishes nothing. A run that
// is stopped (before the batch, or during its step) publishes nothing more, touches the desktop
// no further, and ends the batch with the step recorded as blocked by the stop
// (execution_failed).
BatchExecutionResult executeBatch(RunContext& run, StepServices& services, const ActionStep& step,
                                  const ObservationCapture& capture, const AppExecutionLockState& lockState,
                                  const ActiveTargetState& activeTarget, int64_t iteration);

}  // namespace kestrune
