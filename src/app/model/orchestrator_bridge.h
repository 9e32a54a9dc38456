#pragma once

// The run engine behind the window's facade. It builds the one orchestrator of the window, takes
// in what the orchestrator announces (on the run thread, or on whichever thread started, stopped
// or answered), and hands it on:
//
//   - each published snapshot, converted to the window's PublishedRunState, to the installed
//     state observer (which posts it to the GUI thread), in the orchestrator's order;
//   - the Stop control's show and hide to the StopController, whose click stops the run.
//
// The run's identity is the orchestrator's ticket, carried by every snapshot: the bridge makes
// none of its own.
//
// Assistant reports reach the window through the process-wide report bus (postAssistantReport,
// taken in by AssistantReportIntake); the copies the orchestrator's observer also announces are
// not handed on, so each report is shown once. Observations are part of the snapshot.
//
// Every call returns without waiting on a run: the orchestrator's lock is held only briefly and
// never across a run's work.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/model/orchestrator_facade.h"
#include "app/model/stop_controller.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/run_observer.h"
#include "orchestrator/window_services.h"

namespace kestrune {

// The window's view of the orchestrator's published state.
PublishedRunState publishedRunStateOf(const OrchestratorState& state);

class OrchestratorBridge final : public OrchestratorFacade {
 public:
  // Builds the orchestrator over the dependencies; their observer and Stop control are the
  // bridge's own (whatever they held is replaced). stopController may be null (no Stop control).
  // Everything referenced must outlive the bridge.
  OrchestratorBridge(Orchestrator::Dependencies dependencies, StopController* stopController);
  // Stops the run and joins its thread; no observer call starts afterwards.
  ~OrchestratorBridge() override;
  OrchestratorBridge(const OrchestratorBridge&) = delete;
  OrchestratorBridge& operator=(const OrchestratorBridge&) = delete;

  // Stops the run, joins its thread and resets the screenshot session, then removes every
  // installed callback. Idempotent; the facade's calls do nothing afterwards.
  void shutdown();

  Orchestrator& orchestrator() { return *orchestrator_; }

  // OrchestratorFacade
  bool startRun(const std::string& command) override;
  void stopRun() override;
  void submitUserResponse(const std::string& reply, std::uint64_t replyId) override;
  PublishedRunState publishedState() const override;
  void setStateObserver(StateObserver observer) override;
  std::optional<RunTicket> activeRun() const override;
  void showScreenRecordingPermissionMissing(const RunTicket& run) override;
  void clearScreenRecordingPermissionWait(const RunTicket& run) override;
  RunScreenshotSession& screenshotSession() override { return sessionControl_; }
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) override;
  void setOnScreenshotPermissionFailure(std::function<void()> callback) override;

 private:
  class Announcements;
  class StopButton;
  class StopOwner;

  void takeState(const OrchestratorState& state);

  std::unique_ptr<Announcements> announcements_;
  std::unique_ptr<StopButton> stopButton_;
  ScreenshotSessionControl sessionControl_;

  mutable std::mutex mutex_;
  PublishedRunState state_;

  // Held while a snapshot is handed to the observer, so that replacing the observer waits for
  // a call in progress and no call starts with the old one afterwards.
  std::mutex observerMutex_;
  StateObserver observer_;

  // The permission notices come from worker threads; shutdown closes them before the
  // orchestrator goes.
  std::mutex callMutex_;
  bool closed_ = false;

  // Whether the single-listener callbacks are set (the owner's thread only).
  bool answerCallbackSet_ = false;
  bool permissionCallbackSet_ = false;

  std::unique_ptr<Orchestrator> orchestrator_;
  bool shutDown_ = false;  // the owner's thread only
};

}  // namespace kestrune
