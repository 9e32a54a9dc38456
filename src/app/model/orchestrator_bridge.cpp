/*
 * Sits between the orchestrator and the window. The nested Announcements observer forwards each
 * snapshot and report into the bridge. The bridge converts each snapshot to PublishedRunState,
 * caches the newest under mutex_ and hands it to the single installed observer under
 * observerMutex_. Window calls go straight to the orchestrator until shutdown, which detaches the
 * callbacks, stops the run, closes the permission notices under callMutex_, destroys the
 * orchestrator and only then drops the observers. Separate mutexes for the cache, the observer
 * slots and the permission notices keep a slow observer from blocking publishedState.
 */
#include "app/model/orchestrator_bridge.h"

#include <cassert>
#include <exception>
#include <string>
#include <utility>

#include "foundation/system_log.h"

namespace kestrune {

// A field-by-field copy; the running flag is taken from isRunningPublished and the question from
// pendingUserPromptText.
PublishedRunState publishedRunStateOf(const OrchestratorState& state) {
  PublishedRunState published;
  published.version = state.version;
  published.isRunning = state.isRunningPublished;
  published.isWaitingForUserInput = state.isWaitingForUserInput;
  published.isWaitingForScreenshotPermission = state.isWaitingForScreenshotPermission;
  published.isWaitingForAccessibilityPermission = state.isWaitingForAccessibilityPermission;
  published.pendingPrompt = state.pendingUserPromptText;
  published.pendingReplyId = state.pendingReplyId;
  published.phase = state.phase;
  published.lastObservation = state.lastObservation;
  published.run = state.run;
  return published;
}

// The orchestrator's observer: snapshots and reports (observations are part of the snapshot).
class OrchestratorBridge::Announcements final : public OrchestratorObserver {
 public:
  explicit Announcements(OrchestratorBridge& bridge) : bridge_(bridge) {}
  void runStateChanged(const OrchestratorState& state) override { bridge_.takeState(state); }
  // Observations are ignored here because each snapshot already carries lastObservation.
  void observationPublished(const Observation&) override {}
  void assistantReportPosted(const AssistantReport& report) override { bridge_.takeReport(report); }

 private:
  OrchestratorBridge& bridge_;
};

OrchestratorBridge::OrchestratorBridge(Orchestrator::Dependencies dependencies)
    : announcements_(std::make_unique<Announcements>(*this)), sessionControl_(dependencies.screenshotSession) {
  // The bridge's own observer replaces whatever the dependencies held before the orchestrator is
  // built, so every announcement it makes reaches takeState or takeReport.
  dependencies.observer = announcements_.get();
  orchestrator_ = std::make_unique<Orchestrator>(std::move(dependencies));
  // Seeds the cache from the orchestrator's current state, so publishedState has a value before
  // the first announcement.
  state_ = publishedRunStateOf(orchestrator_->state());
}

OrchestratorBridge::~OrchestratorBridge() noexcept {
  // shutdown calls into the orchestrator and may throw; the destructor is noexcept, so anything
  // thrown is logged and dropped here.
  try {
    shutdown();
  } catch (const std::exception& e) {
    taskLoopLogger().error(std::string("The window's run engine did not shut down cleanly: ") + e.what());
  } catch (...) {
    taskLoopLogger().error("The window's run engine did not shut down cleanly");
  }
}

void OrchestratorBridge::shutdown() {
  // The flag is set before any orchestrator call, so a second shutdown, including the destructor's
  // after an explicit one, returns here.
  if (shutDown_) return;
  shutDown_ = true;
  // Both window callbacks are removed before stopRun, so the orchestrator holds neither of them
  // while the run winds down.
  orchestrator_->setOnUserAnswerSubmitted({});
  orchestrator_->setOnScreenshotPermissionFailure({});
  orchestrator_->stopRun();
  {
    // Waits for a permission notice that another thread is making, and lets no later one in.
    std::lock_guard lock(callMutex_);
    closed_ = true;
  }
  // The orchestrator's destructor joins the run thread; its last announcements still arrive
  // here, so the bridge's state outlives it.
  orchestrator_.reset();
  // Observers are dropped only after the orchestrator is gone, so its last announcements are still
  // handed on and none can start afterwards.
  std::lock_guard lock(observerMutex_);
  observer_ = nullptr;
  reportObserver_ = nullptr;
}

void OrchestratorBridge::takeState(const OrchestratorState& orchestratorState) {
  PublishedRunState published = publishedRunStateOf(orchestratorState);
  {
    std::lock_guard lock(mutex_);
    // Drops stale and repeated snapshots: with version 5 cached, versions 4 and 5 return here and
    // 6 replaces it. While the cache still holds version 0, any snapshot is taken, another version
    // 0 included.
    if (published.version <= state_.version && state_.version != 0) return;
    state_ = published;
  }
  // The state lock is released before the observer lock is taken, so publishedState never waits
  // behind an observer call; the observer gets the local copy.
  std::lock_guard lock(observerMutex_);
  if (observer_) observer_(published);
}

void OrchestratorBridge::takeReport(const AssistantReport& report) {
  std::lock_guard lock(observerMutex_);
  if (reportObserver_) reportObserver_(report);
}

bool OrchestratorBridge::startRun(const std::string& command) {
  // After shutdown orchestrator_ is null, so these flag checks keep the calls from dereferencing
  // it.
  if (shutDown_) return false;
  return orchestrator_->startRun(command);
}

void OrchestratorBridge::stopRun() {
  if (shutDown_) return;
  orchestrator_->stopRun();
}

bool OrchestratorBridge::submitUserResponse(const std::string& reply, std::uint64_t replyId) {
  // Reply id 0 means no open question, so it is refused without reaching the orchestrator.
  if (shutDown_ || replyId == 0) return false;
  return orchestrator_->submitUserResponse(reply, replyId);
}

PublishedRunState OrchestratorBridge::publishedState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void OrchestratorBridge::setStateObserver(StateObserver observer) {
  std::lock_guard lock(observerMutex_);
  // One listener, set once: a second one would silently take the first one's place.
  assert(!observer || !observer_);
  observer_ = std::move(observer);
}

void OrchestratorBridge::setReportObserver(ReportObserver observer) {
  std::lock_guard lock(observerMutex_);
  // One listener, set once (see setStateObserver).
  assert(!observer || !reportObserver_);
  reportObserver_ = std::move(observer);
}

std::optional<RunTicket> OrchestratorBridge::activeRun() const {
  std::lock_guard lock(mutex_);
  // A ticket whose stop was already requested counts as ended, even while the cached snapshot
  // still says running.
  if (!state_.isRunning || state_.run.stop.stop_requested()) return std::nullopt;
  return state_.run;
}

void OrchestratorBridge::showScreenRecordingPermissionMissing(const RunTicket& run) {
  // The lock is held across the orchestrator call, so shutdown's closing step waits for a notice
  // in progress and the orchestrator cannot be destroyed under it.
  std::lock_guard lock(callMutex_);
  if (closed_) return;
  (void)orchestrator_->showScreenRecordingPermissionMissing(run);
}

void OrchestratorBridge::clearScreenRecordingPermissionWait(const RunTicket& run) {
  std::lock_guard lock(callMutex_);
  if (closed_) return;
  (void)orchestrator_->clearScreenRecordingPermissionWait(run);
}

void OrchestratorBridge::setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) {
  // One listener, set once (see setStateObserver).
  assert(!callback || !std::exchange(answerCallbackSet_, true));
  if (!callback) answerCallbackSet_ = false;
  // After shutdown orchestrator_ is null and the callback is dropped.
  if (orchestrator_) orchestrator_->setOnUserAnswerSubmitted(std::move(callback));
}

void OrchestratorBridge::setOnScreenshotPermissionFailure(std::function<void()> callback) {
  assert(!callback || !std::exchange(permissionCallbackSet_, true));
  if (!callback) permissionCallbackSet_ = false;
  if (orchestrator_) orchestrator_->setOnScreenshotPermissionFailure(std::move(callback));
}

}  // namespace kestrune
