// The permission card's state: the accessibility reading every half second, the probe of both
// permissions every few seconds while accessibility is trusted (one probe at a time), the enable
// buttons and the in-app help that stands in for the settings panes. Every reading is taken off
// the GUI thread (D-Bus and X11 calls can block); the model keeps the latest one.

#include <utility>

#include "app/model/chat_model.h"

namespace kestrune {

// Reads the cached permissionStatus_, so the placeholder follows the latest reading taken in on
// the GUI thread.
std::string_view ChatModel::composerPlaceholder() const {
  if (!permissionStatus_.screenRecordingGranted || !permissionStatus_.accessibilityGranted) {
    return grantPermissionsPlaceholder;
  }
  if (runState_.isWaitingForUserInput) return waitingForResponsePlaceholder;
  return describeTaskPlaceholder;
}

void ChatModel::runBlocking(std::function<std::function<void()>(std::stop_token)> job) {
  runBlockingOn(work_, std::move(job));
}

// The guard is taken on the calling thread. The job runs on work, and its completion, if there is
// one, runs only while the model lives. A reading that finishes after the model is gone is
// dropped.
void ChatModel::runBlockingOn(BlockingWork& work, std::function<std::function<void()>(std::stop_token)> job) {
  work.run([guard = lifetime_.guard([](const std::function<void()>& done) { done(); }),
            job = std::move(job)](std::stop_token stop) -> std::function<void()> {
    std::function<void()> done = job(stop);
    if (!done) return {};
    return [guard, done = std::move(done)]() mutable { guard(done); };
  });
}

void ChatModel::setPermissionStatus(PermissionStatus status) {
  // Only a real change notifies observers.
  if (status == permissionStatus_) return;
  permissionStatus_ = status;
  notify([](ChatModelObserver& o) { o.permissionStatusChanged(); });
}

void ChatModel::windowShown() {
  assertOwnerThread();
  if (checks_ != nullptr) {
    // Both readings are taken in one job and applied together. lastScreenCaptureAccess_ keeps the
    // full access value, which the status reduces to granted or not.
    runBlocking([checks = checks_, this](std::stop_token) -> std::function<void()> {
      const ScreenCaptureAccess screen = checks->screenCaptureAccess();
      const bool trusted = checks->isAccessibilityTrusted();
      return [this, screen, trusted] {
        lastScreenCaptureAccess_ = screen;
        setPermissionStatus({screen == ScreenCaptureAccess::granted, trusted});
      };
    });
  }
  // startPollingTimers does nothing on calls after the first, so showing the window again only
  // refreshes the readings.
  installRunCallbacks();
  startPollingTimers();
}

void ChatModel::applicationBecameActive() {
  assertOwnerThread();
  refreshAccessibilityAndStartProbe();
}

void ChatModel::refreshAccessibilityAndStartProbe() { requestAccessibilityReading(true); }

// One reading at a time: a request while one runs only asks it to start the probe afterwards.
void ChatModel::requestAccessibilityReading(bool thenProbe) {
  if (checks_ == nullptr) return;
  // The probe request is kept rather than lost. For example, a timer reading (false) is running
  // when the application becomes active and asks with true. The flag is stored, then consumed and
  // reset by the running reading's completion, so one probe starts if that reading says trusted.
  probeAfterReading_ = probeAfterReading_ || thenProbe;
  if (isAccessibilityReadingRunning_) return;
  isAccessibilityReadingRunning_ = true;
  runBlocking([checks = checks_, this](std::stop_token) -> std::function<void()> {
    const bool trusted = checks->isAccessibilityTrusted();
    return [this, trusted] {
      // Both flags are read and written only on the loop thread, in requests and completions.
      isAccessibilityReadingRunning_ = false;
      takeAccessibilityReading(trusted, std::exchange(probeAfterReading_, false));
    };
  });
}

void ChatModel::takeAccessibilityReading(bool trusted, bool thenProbe) {
  PermissionStatus status = permissionStatus_;
  status.accessibilityGranted = trusted;
  setPermissionStatus(status);
  // The probe starts only when this very reading says trusted.
  if (thenProbe && trusted) startPermissionProbe();
}

void ChatModel::startPermissionProbeIfNeeded() {
  // The cached reading is at most one refresh old.
  if (permissionStatus_.accessibilityGranted) startPermissionProbe();
}

void ChatModel::startPermissionProbe() {
  // One probe at a time: a request while one runs is ignored, not kept for later as accessibility
  // readings are.
  if (checks_ == nullptr || isPermissionProbeRunning_) return;
  isPermissionProbeRunning_ = true;
  runBlocking([checks = checks_, this](std::stop_token) -> std::function<void()> {
    const ScreenCaptureAccess screen = checks->screenCaptureAccess();
    const bool trusted = checks->isAccessibilityTrusted();
    return [this, screen, trusted] {
      lastScreenCaptureAccess_ = screen;
      setPermissionStatus({screen == ScreenCaptureAccess::granted, trusted});
      // The running flag clears after the readings are applied.
      isPermissionProbeRunning_ = false;
    };
  });
}

void ChatModel::startPollingTimers() {
  if (pollingStarted_) return;
  pollingStarted_ = true;
  // Each timer fires once. Its tick schedules the next one before doing its work, so the chain
  // continues until the guard drops a tick after the model is gone.
  accessibilityTimer_ = loop_.postAfter(accessibilityRefreshInterval, guarded([this] { accessibilityTick(); }));
  probeTimer_ = loop_.postAfter(permissionProbeInterval, guarded([this] { probeTick(); }));
}

void ChatModel::accessibilityTick() {
  accessibilityTimer_ = loop_.postAfter(accessibilityRefreshInterval, guarded([this] { accessibilityTick(); }));
  requestAccessibilityReading(false);
}

void ChatModel::probeTick() {
  probeTimer_ = loop_.postAfter(permissionProbeInterval, guarded([this] { probeTick(); }));
  startPermissionProbeIfNeeded();
}

// --- the permission card's buttons --------------------------------------------------------------

void ChatModel::yieldWindowToSettings() { presence_.yieldWindowToSettings(); }

void ChatModel::showHelp(PermissionHelpTopic topic) {
  if (dialogs_ != nullptr) dialogs_->showHelp(topic);
}

void ChatModel::enableAccessibility() {
  assertOwnerThread();
  yieldWindowToSettings();
  // The second press and every later one while still untrusted also show the help.
  const bool promptedBefore = std::exchange(hasPromptedForAccessibility_, true);
  // Without prompts, the press only refreshes the readings and never shows help.
  if (prompts_ == nullptr) {
    refreshAccessibilityAndStartProbe();
    return;
  }
  runBlocking([prompts = prompts_, checks = checks_, this, promptedBefore](std::stop_token) -> std::function<void()> {
    prompts->ensureAccessibilityTrusted(true);
    // Without checks, the result counts as untrusted.
    const bool trusted = checks != nullptr && checks->isAccessibilityTrusted();
    return [this, promptedBefore, trusted] {
      if (!trusted && promptedBefore) showHelp(PermissionHelpTopic::accessibility);
      refreshAccessibilityAndStartProbe();
    };
  });
}

void ChatModel::enableScreenRecording() {
  assertOwnerThread();
  yieldWindowToSettings();
  runBlocking([prompts = prompts_, checks = checks_, this](std::stop_token) -> std::function<void()> {
    if (prompts != nullptr) prompts->ensureScreenCaptureAccess(true);
    // Without checks, access is unavailable, and the help topic is picked from that value.
    const ScreenCaptureAccess access = checks != nullptr ? checks->screenCaptureAccess() : ScreenCaptureAccess::unavailable;
    return [this, access] {
      lastScreenCaptureAccess_ = access;
      // Every screen-recording press shows help, with the topic chosen from the access just read.
      showHelp(screenCaptureHelpTopic(access));
      refreshAccessibilityAndStartProbe();
    };
  });
}

}  // namespace kestrune
