#pragma once

// The decision loop: the body of a run's thread. Turn after turn it publishes its status,
// gathers what the decision module must know besides the screen (memory, earlier decisions and
// notes, shell output, the user's answer, the scroll context, the pointer position, the failed
// batch's message), asks for the next step (one retry), runs the step (or takes the batch that
// already ran while the decision streamed), asks the user when the step is a question, records
// the batch in the run memory and ends in exactly one of its exits: done, task finished,
// decision failure, two empty batches, or stopped.
//
// Stop: every wait of the turn ends on the run's stop token; a stopped run runs no further step
// (the early step included), sends no further request and publishes nothing more; it only ends.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/decision/decision_models.h"
#include "backend/decision/decision_stream.h"
#include "orchestrator/batch_types.h"
#include "orchestrator/memory_follow_up_step.h"
#include "orchestrator/orchestrator.h"

namespace kestrune {

class BackendGateway;
namespace platform {
class Display;
class Input;
}  // namespace platform

// The batch that ran while its decision still streamed, one per turn. Only the first result
// is kept.
struct EarlyExecutionOutcome {
  std::optional<std::string> executedActionType;
  std::optional<BatchExecutionResult> result;

  void storeFirstResult(const std::string& actionType, BatchExecutionResult batch) {
    if (result) return;
    executedActionType = actionType;
    result = std::move(batch);
  }
};

struct DecisionLoopServices {
  // One decision request: streams the answer, calls the early callback at most once with a
  // complete step while the answer still streams (on the calling thread, reading no further
  // until it returns), and returns the final decision. Throws on failure.
  using DecisionSource =
      std::function<Decision(const DecisionRequest& request, const EarlyDecisionCallback& early, std::stop_token stop)>;
  // Runs one step as a batch of the run (the batch executor); never throws.
  using BatchRunner = std::function<BatchExecutionResult(
      RunContext& run, const ActionStep& step, const ObservationCapture& capture, const AppExecutionLockState& lock,
      const ActiveTargetState& activeTarget, int64_t iteration)>;
  // The pointer position on the 0..1000 grid, "x,y"; nothing when it cannot be had.
  using PointerLocation = std::function<std::optional<std::string>()>;

  DecisionSource decide;
  BatchRunner runBatch;
  MemoryRouteCall memoryRoute;
  PointerLocation pointerLocation;
};

// The decision module over the gateway (route 1) on the given display.
DecisionLoopServices::DecisionSource decisionSourceOf(BackendGateway& gateway, platform::Display& display);
// The pointer text of the main display from the platform.
DecisionLoopServices::PointerLocation pointerLocationOf(platform::Input& input, platform::Display& display);

// Runs the turns of one run until one of its exits has ended it. Never throws.
void runDecisionLoop(RunContext& run, const DecisionLoopServices& services);

// The loop as an orchestrator's run body. The services must outlive the orchestrator.
Orchestrator::RunBody decisionLoopBody(const DecisionLoopServices& services);

// The record of the user's answer that goes with the batch to the memory follow-up: empty unless
// an answer waits to be recorded and is not empty; "\nUser answered: " and the answer for a
// batch without executed steps; otherwise the answer between opening and closing tags named
// after the last executed step's index.
std::string recordUserAnswer(bool answerAwaitingRecord, const std::string& answer, const BatchExecutionResult& result);

// The batch summary: the outcome summary of the last executed step; without steps the message
// unchanged when it is not blank; else empty.
std::string batchResultSummaryText(const BatchExecutionResult& result);

// What the next request tells the decision module about a batch that failed: the batch's
// message when it is not blank, else the last executed step's outcome text, else the stop
// reason's raw value.
std::string batchFeedbackText(const BatchExecutionResult& result);

// Whether the next request carries the batch feedback after this stop reason.
bool sendsBatchFeedback(BatchStopReason reason);

// The phase a run ends in when its batch marked the task as finished.
RunPhase finishedPhase(BatchStopReason reason);

// The system-log text of a failed decision request.
std::string decisionFailureText(const std::exception& error);

}  // namespace kestrune
