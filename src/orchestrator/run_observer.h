#pragma once

// What the window sees of the run engine: one snapshot of the published state with a version
// that grows with every change, and the observations and assistant reports of the run, each
// delivered as one event.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/diagnostics.h"
#include "observation/observation.h"
#include "orchestrator/orchestrator_texts.h"
#include "orchestrator/run_types.h"

namespace kestrune {

struct OrchestratorState {
  uint64_t version = 0;
  bool isRunningPublished = false;
  std::optional<Observation> lastObservation;
  RunPhase phase = RunPhase::idle;
  int64_t stepNumber = 0;
  std::optional<std::string> lastErrorMessage;
  std::optional<std::string> currentActionType;
  std::string statusTitle{OrchestratorTexts::initialStatusTitle};
  std::optional<std::string> statusDetail;
  std::optional<std::string> pendingUserPromptText;
  // The open question: a reply names it, so it reaches only the wait it was shown for. 0 while
  // no question is open.
  uint64_t pendingReplyId = 0;
  std::string pendingShellContext;
  bool includePendingScrollContextInNextDecisionContext = false;
  bool includePendingShellContextInNextDecisionContext = false;
  bool isWaitingForUserInput = false;
  bool isWaitingForScreenshotPermission = false;
  bool isWaitingForAccessibilityPermission = false;
  // The run ended because it had used all its turns (Orchestrator::kMaxIterations), not because
  // its task was finished.
  bool endedAtTurnLimit = false;
  // The newest run, from its start on: while isRunningPublished the run this snapshot describes,
  // afterwards the run that ended last (its stop requested).
  RunTicket run;

  bool operator==(const OrchestratorState&) const = default;
};

// Receives the orchestrator's announcements. Calls never overlap, arrive in the order the
// changes were made, and are made after the orchestrator's lock is released, on whichever
// thread made the change (the run thread, or the caller of start, stop or reply). An observer
// should hand the event on quickly (for example post it to the GUI thread) and may call back
// into the orchestrator.
class OrchestratorObserver {
 public:
  virtual ~OrchestratorObserver() = default;
  virtual void runStateChanged(const OrchestratorState& state) = 0;
  virtual void observationPublished(const Observation& observation) = 0;
  virtual void assistantReportPosted(const AssistantReport& report) = 0;
};

}  // namespace kestrune
