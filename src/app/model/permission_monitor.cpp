/*
 * Keeps the window's cached PermissionStatus and refreshes it from the permission checks on worker
 * threads. Each result is applied on the GUI thread, and observers are notified only when the
 * status changes. After the window is shown, two self-rearming timers drive it: one re-reads
 * accessibility, the other runs the screen-capture probe while accessibility is granted. Running
 * flags keep overlapping requests from piling up. The permission card's buttons run the platform
 * prompts and then re-read.
 */
#include "app/model/permission_monitor.h"

#include <utility>

namespace kestrune {

PermissionMonitor::PermissionMonitor(Services services, PermissionStatus initial)
    : loop_(services.loop),
      observers_(services.observers),
      checks_(services.checks),
      prompts_(services.prompts),
      dialogs_(services.dialogs),
      work_(services.work),
      permissionStatus_(initial) {}

PermissionMonitor::~PermissionMonitor() {
  // Cancelling stops a pending tick from firing on a destroyed monitor; a handle that was never
  // set is ignored, so this holds even if polling never started.
  loop_.cancel(accessibilityTimer_);
  loop_.cancel(probeTimer_);
}

void PermissionMonitor::setPermissionStatus(PermissionStatus status) {
  // A re-read that finds the same values notifies no one.
  if (status == permissionStatus_) return;
  permissionStatus_ = status;
  observers_.notify([](ChatModelObserver& o) { o.permissionStatusChanged(); });
}

void PermissionMonitor::windowShown() {
  observers_.assertOwnerThread();
  if (checks_ != nullptr) {
    // Without checks the status keeps its initial value, but the timers still start.
    readBoth(/*endsProbe=*/false);
  }
  startPollingTimers();
}

void PermissionMonitor::refreshAccessibilityAndStartProbe() { requestAccessibilityReading(true); }

// One reading at a time: a request while one runs only asks it to start the probe afterwards.
void PermissionMonitor::requestAccessibilityReading(bool thenProbe) {
  if (checks_ == nullptr) return;
  // The probe request is OR-ed in so it is not lost: a timer reading (false) in flight plus a
  // button press (true) leaves the flag true, and that running reading's completion starts the
  // probe.
  probeAfterReading_ = probeAfterReading_ || thenProbe;
  if (isAccessibilityReadingRunning_) return;
  isAccessibilityReadingRunning_ = true;
  runBlocking([checks = checks_, this](std::stop_token) -> std::function<void()> {
    const bool trusted = checks->isAccessibilityTrusted();
    return [this, trusted] {
      isAccessibilityReadingRunning_ = false;
      // The exchange consumes the pending probe request, so the next reading starts without one.
      takeAccessibilityReading(trusted, std::exchange(probeAfterReading_, false));
    };
  });
}

void PermissionMonitor::takeAccessibilityReading(bool trusted, bool thenProbe) {
  PermissionStatus status = permissionStatus_;
  status.accessibilityGranted = trusted;
  setPermissionStatus(status);
  // The probe runs only when the fresh reading says trusted; an untrusted result discards the
  // request.
  if (thenProbe && trusted) startPermissionProbe();
}

void PermissionMonitor::startPermissionProbeIfNeeded() {
  // The cached reading is at most one refresh old.
  if (permissionStatus_.accessibilityGranted) startPermissionProbe();
}

void PermissionMonitor::startPermissionProbe() {
  // The running flag holds off a second probe until readBoth's completion clears it; windowShown's
  // read passes endsProbe false, so it never clears a probe's flag.
  if (checks_ == nullptr || isPermissionProbeRunning_) return;
  isPermissionProbeRunning_ = true;
  readBoth(/*endsProbe=*/true);
}

// Both readings off the GUI thread; the model takes them on it.
void PermissionMonitor::readBoth(bool endsProbe) {
  runBlocking([checks = checks_, this, endsProbe](std::stop_token) -> std::function<void()> {
    const ScreenCaptureAccess screen = checks->screenCaptureAccess();
    const bool trusted = checks->isAccessibilityTrusted();
    return [this, screen, trusted, endsProbe] {
      // Screen capture counts as granted only for ScreenCaptureAccess::granted, so both
      // unsupportedSession and unavailable read as not granted.
      setPermissionStatus({screen == ScreenCaptureAccess::granted, trusted});
      if (endsProbe) isPermissionProbeRunning_ = false;
    };
  });
}

void PermissionMonitor::startPollingTimers() {
  if (pollingStarted_) return;
  // The flag keeps a second windowShown from starting a second pair of timer chains.
  pollingStarted_ = true;
  accessibilityTimer_ = loop_.postAfter(accessibilityRefreshInterval, guarded([this] { accessibilityTick(); }));
  probeTimer_ = loop_.postAfter(permissionProbeInterval, guarded([this] { probeTick(); }));
}

void PermissionMonitor::accessibilityTick() {
  // The next tick is armed before the reading is requested, so the stored handle is always the
  // pending timer the destructor cancels.
  accessibilityTimer_ = loop_.postAfter(accessibilityRefreshInterval, guarded([this] { accessibilityTick(); }));
  requestAccessibilityReading(false);
}

void PermissionMonitor::probeTick() {
  probeTimer_ = loop_.postAfter(permissionProbeInterval, guarded([this] { probeTick(); }));
  startPermissionProbeIfNeeded();
}

// --- the permission card's buttons --------------------------------------------------------------

void PermissionMonitor::showHelp(PermissionHelpTopic topic) {
  if (dialogs_ != nullptr) dialogs_->showHelp(topic);
}

void PermissionMonitor::enableAccessibility() {
  observers_.assertOwnerThread();
  // The second press and every later one while still untrusted also show the help.
  const bool promptedBefore = std::exchange(hasPromptedForAccessibility_, true);
  if (prompts_ == nullptr) {
    // Without prompts, a press only re-reads accessibility and, if trusted, starts the probe.
    refreshAccessibilityAndStartProbe();
    return;
  }
  runBlocking([prompts = prompts_, checks = checks_, this, promptedBefore](std::stop_token) -> std::function<void()> {
    prompts->ensureAccessibilityTrusted(true);
    // Trust is read again on the worker after the prompt; with no checks object it counts as
    // untrusted.
    const bool trusted = checks != nullptr && checks->isAccessibilityTrusted();
    return [this, promptedBefore, trusted] {
      if (!trusted && promptedBefore) showHelp(PermissionHelpTopic::accessibility);
      refreshAccessibilityAndStartProbe();
    };
  });
}

void PermissionMonitor::enableScreenRecording() {
  observers_.assertOwnerThread();
  runBlocking([prompts = prompts_, checks = checks_, this](std::stop_token) -> std::function<void()> {
    if (prompts != nullptr) prompts->ensureScreenCaptureAccess(true);
    const ScreenCaptureAccess access = checks != nullptr ? checks->screenCaptureAccess() : ScreenCaptureAccess::unavailable;
    return [this, access] {
      // Help shows on every press, its topic chosen from the access read right after the prompt.
      showHelp(screenCaptureHelpTopic(access));
      refreshAccessibilityAndStartProbe();
    };
  });
}

}  // namespace kestrune
