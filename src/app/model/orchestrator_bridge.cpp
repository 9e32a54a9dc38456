#include "app/model/orchestrator_bridge.h"

#include <cassert>
#include <utility>

namespace kestrune {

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

// The orchestrator's observer: snapshots only (see the header on reports and observations).
class OrchestratorBridge::Announcements final : public OrchestratorObserver {
 public:
  explicit Announcements(OrchestratorBridge& bridge) : bridge_(bridge) {}
  void runStateChanged(const OrchestratorState& state) override { bridge_.takeState(state); }
  void observationPublished(const Observation&) override {}
  void assistantReportPosted(const AssistantReport&) override {}

 private:
  OrchestratorBridge& bridge_;
};

// What the Stop control's click stops. The controller holds it weakly.
class OrchestratorBridge::StopOwner final : public StopControlOwner {
 public:
  explicit StopOwner(OrchestratorBridge& bridge) : bridge_(bridge) {}
  void stopRun() override { bridge_.stopRun(); }

 private:
  OrchestratorBridge& bridge_;
};

// The orchestrator's Stop control on the window's StopController.
class OrchestratorBridge::StopButton final : public StopButtonControl {
 public:
  StopButton(OrchestratorBridge& bridge, StopController* controller)
      : controller_(controller), owner_(std::make_shared<StopOwner>(bridge)) {}
  ~StopButton() override {
    if (controller_ != nullptr) controller_->hide(owner_.get());
  }
  void show(Orchestrator&) override {
    if (controller_ != nullptr) controller_->show(owner_);
  }
  void hide(Orchestrator&) override {
    if (controller_ != nullptr) controller_->hide(owner_.get());
  }

 private:
  StopController* controller_;
  std::shared_ptr<StopOwner> owner_;
};

OrchestratorBridge::OrchestratorBridge(Orchestrator::Dependencies dependencies, StopController* stopController)
    : announcements_(std::make_unique<Announcements>(*this)),
      stopButton_(std::make_unique<StopButton>(*this, stopController)),
      sessionControl_(dependencies.screenshotSession) {
  dependencies.observer = announcements_.get();
  dependencies.stopButton = stopButton_.get();
  orchestrator_ = std::make_unique<Orchestrator>(std::move(dependencies));
  state_ = publishedRunStateOf(orchestrator_->state());
}

OrchestratorBridge::~OrchestratorBridge() { shutdown(); }

void OrchestratorBridge::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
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
  std::lock_guard lock(observerMutex_);
  observer_ = nullptr;
}

void OrchestratorBridge::takeState(const OrchestratorState& orchestratorState) {
  PublishedRunState published = publishedRunStateOf(orchestratorState);
  {
    std::lock_guard lock(mutex_);
    if (published.version <= state_.version && state_.version != 0) return;
    state_ = published;
  }
  std::lock_guard lock(observerMutex_);
  if (observer_) observer_(published);
}

bool OrchestratorBridge::startRun(const std::string& command) {
  if (shutDown_) return false;
  return orchestrator_->startRun(command);
}

void OrchestratorBridge::stopRun() {
  if (shutDown_) return;
  orchestrator_->stopRun();
}

void OrchestratorBridge::submitUserResponse(const std::string& reply, std::uint64_t replyId) {
  if (shutDown_ || replyId == 0) return;
  (void)orchestrator_->submitUserResponse(reply, replyId);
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

std::optional<RunTicket> OrchestratorBridge::activeRun() const {
  std::lock_guard lock(mutex_);
  if (!state_.isRunning || state_.run.stop.stop_requested()) return std::nullopt;
  return state_.run;
}

void OrchestratorBridge::showScreenRecordingPermissionMissing(const RunTicket& run) {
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
  if (orchestrator_) orchestrator_->setOnUserAnswerSubmitted(std::move(callback));
}

void OrchestratorBridge::setOnScreenshotPermissionFailure(std::function<void()> callback) {
  assert(!callback || !std::exchange(permissionCallbackSet_, true));
  if (!callback) permissionCallbackSet_ = false;
  if (orchestrator_) orchestrator_->setOnScreenshotPermissionFailure(std::move(callback));
}

}  // namespace kestrune
