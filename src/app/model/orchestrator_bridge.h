#pragma once

// The run engine behind the window's facade. It builds the one orchestrator of the window, takes
// in what the orchestrator announces (on the run thread, or on whichever thread started, stopped
// or answered), and hands it on:
//
//   - each published snapshot, converted to the window's PublishedRunState, to the installed
//     state observer (which posts it to the GUI thread), in the orchestrator's order. The window's
//     Stop control follows the snapshot's running flag and its click calls stopRun.
//
// The run's identity is the orchestrator's ticket, carried by every snapshot: the bridge makes
// none of its own.
//
// Assistant reports are handed to the report observer in the orchestrator's order, interleaved
// with the snapshots as the run made them. Observations are part of the snapshot.
//
// Every call returns without waiting on a run: the orchestrator's lock is held only briefly and
// never across a run's work.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/model/orchestrator_facade.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/run_observer.h"

namespace kestrune {

// The window's view of the orchestrator's published state.
PublishedRunState publishedRunStateOf(const OrchestratorState& state);

class OrchestratorBridge final : public OrchestratorFacade {
 public:
  // Builds the orchestrator over the dependencies; their observer is the bridge's own (whatever
  // it held is replaced). Everything referenced must outlive the bridge.
  explicit OrchestratorBridge(Orchestrator::Dependencies dependencies);
  // Stops the run and joins its thread; no observer call starts afterwards. Never throws: a
  // failure on the way is logged.
  ~OrchestratorBridge() noexcept override;
  OrchestratorBridge(const OrchestratorBridge&) = delete;
  OrchestratorBridge& operator=(const OrchestratorBridge&) = delete;

  // Stops the run, joins its thread and resets the screenshot session, then removes every
  // installed callback. Idempotent; the facade's calls do nothing afterwards.
  void shutdown();

  Orchestrator& orchestrator() { return *orchestrator_; }

  // OrchestratorFacade
  bool startRun(const std::string& command) override;
  void stopRun() override;
  bool submitUserResponse(const std::string& reply, std::uint64_t replyId) override;
  PublishedRunState publishedState() const override;
  void setStateObserver(StateObserver observer) override;
  void setReportObserver(ReportObserver observer) override;
  std::optional<RunTicket> activeRun() const override;
  void showScreenRecordingPermissionMissing(const RunTicket& run) override;
  void clearScreenRecordingPermissionWait(const RunTicket& run) override;
  RunScreenshotSession& screenshotSession() override { return sessionControl_; }
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) override;
  void setOnScreenshotPermissionFailure(std::function<void()> callback) override;

 private:
  class Announcements;

  void takeState(const OrchestratorState& state);
  void takeReport(const AssistantReport& report);

  std::unique_ptr<Announcements> announcements_;
  ScreenshotSessionControl sessionControl_;

  mutable std::mutex mutex_;
  PublishedRunState state_;

  // Held while a snapshot or a report is handed on, so that replacing an observer waits for a
  // call in progress and no call starts with the old one afterwards.
  std::mutex observerMutex_;
  StateObserver observer_;
  ReportObserver reportObserver_;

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
