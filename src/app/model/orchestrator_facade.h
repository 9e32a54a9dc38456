#pragma once

// The run engine as the chat window uses it: start a run, stop it, answer its question, and
// follow its published state. The orchestrator implements it; tests use a fake.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/model/run_screenshots.h"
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
  // Names that question; a reply carries it, so it answers only the question it was typed for.
  // 0 while no question is open.
  std::uint64_t pendingReplyId = 0;
  RunPhase phase = RunPhase::idle;
  std::optional<Observation> lastObservation;
  // The newest run: the one the snapshot describes while isRunning, else the one that ended last
  // (its stop then requested). The window names a run only by this ticket.
  RunTicket run;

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

  // Hands the user's reply to the question `replyId` (PublishedRunState::pendingReplyId as the
  // window showed it); returns at once. A blank reply, or one for a question that is no longer
  // open, is ignored.
  virtual void submitUserResponse(const std::string& reply, std::uint64_t replyId) = 0;

  // The current snapshot.
  virtual PublishedRunState publishedState() const = 0;

  // Installs the receiver of every new snapshot, or removes it with an empty function. It may be
  // called on any thread, one call at a time and in version order; once this returns with an
  // empty function no further call starts.
  // Each of the three callbacks takes one listener, set once (the window's model); setting a
  // second without removing the first is a programming error.
  using StateObserver = std::function<void(const PublishedRunState&)>;
  virtual void setStateObserver(StateObserver observer) = 0;

  // --- what the window's run presence needs; callable from any thread --------------------------

  // The active run (the newest snapshot's ticket while its run is active), or nothing.
  virtual std::optional<RunTicket> activeRun() const = 0;

  // Shows that the run waits for screen capture, or that the wait is over (phase "executing").
  // Only while `run` is still the active run: a capture that outlives its run changes nothing.
  virtual void showScreenRecordingPermissionMissing(const RunTicket& run) = 0;
  virtual void clearScreenRecordingPermissionWait(const RunTicket& run) = 0;

  // The run's screenshot session, constant for the facade's life.
  virtual RunScreenshotSession& screenshotSession() = 0;

  // Awaited on the run's thread after a reply was accepted and before the run goes on with it;
  // it must end early when the token is stopped. An empty function removes it.
  using AnswerSubmittedCallback = std::function<void(std::stop_token)>;
  virtual void setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) = 0;

  // Called, on any thread, whenever the run begins to wait for a permission. An empty function
  // removes it.
  virtual void setOnScreenshotPermissionFailure(std::function<void()> callback) = 0;
};

}  // namespace kestrune
