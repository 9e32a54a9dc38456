#pragma once

// The run engine as the chat window uses it: start a run, stop it, answer its question, and
// follow its published state. The orchestrator implements it; tests use a fake.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "observation/observation.h"
#include "orchestrator/run_types.h"

namespace kestrune {

// One snapshot of the run's published properties. Versions grow with every change, so a receiver
// that gets snapshots late or twice keeps only newer ones.
struct PublishedRunState {
  std::uint64_t version = 0;
  bool isRunning = false;
  bool isWaitingForUserInput = false;
  bool isWaitingForScreenshotPermission = false;
  bool isWaitingForAccessibilityPermission = false;
  std::optional<std::string> pendingPrompt;  // the question the run waits on
  RunPhase phase = RunPhase::idle;
  std::optional<Observation> lastObservation;

  bool operator==(const PublishedRunState&) const = default;
};

// "idle", "done" and "error" mean no run activity; every other phase means activity.
inline bool isRunActivityPhase(RunPhase phase) {
  return phase != RunPhase::idle && phase != RunPhase::done && phase != RunPhase::error;
}

class OrchestratorFacade {
 public:
  virtual ~OrchestratorFacade() = default;

  // Starts a run for the command and returns at once. Returns false, and changes nothing, when a
  // run is already active.
  virtual bool startRun(const std::string& command) = 0;

  // Ends the active run (a turn in progress finishes first); returns at once.
  virtual void stopRun() = 0;

  // Hands the user's reply to a run that waits for one; returns at once. A blank reply, or one
  // that arrives when nothing waits, is ignored.
  virtual void submitUserResponse(const std::string& reply) = 0;

  // The current snapshot.
  virtual PublishedRunState publishedState() const = 0;

  // Installs the receiver of every new snapshot, or removes it with an empty function. It may be
  // called on any thread, one call at a time and in version order; once this returns with an
  // empty function no further call starts.
  using StateObserver = std::function<void(const PublishedRunState&)>;
  virtual void setStateObserver(StateObserver observer) = 0;
};

}  // namespace kestrune
