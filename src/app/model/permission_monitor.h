#pragma once

// The permission card's state: the accessibility reading refreshed on a timer, the probe of both
// permissions while accessibility is trusted (one probe at a time), the enable buttons and the
// in-app help that stands in for the settings panes. Every reading is taken off the GUI thread
// (D-Bus and X11 calls can block); the monitor keeps the latest one. GUI thread only.

#include <chrono>
#include <functional>
#include <stop_token>

#include "app/model/blocking_work.h"
#include "app/model/chat_content.h"
#include "app/model/chat_observers.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "app/model/permission_prompts.h"
#include "app/model/permission_services.h"

namespace kestrune {

// How often the accessibility reading is refreshed, and how often the full probe may start.
inline constexpr std::chrono::milliseconds accessibilityRefreshInterval{500};
inline constexpr std::chrono::milliseconds permissionProbeInterval{2500};

class PermissionMonitor {
 public:
  struct Services {
    EventLoop& loop;
    ChatObservers& observers;
    PermissionChecks* checks = nullptr;           // none: no reading is taken
    DesktopPermissionPrompts* prompts = nullptr;  // the enable buttons' prompts
    PermissionDialogs* dialogs = nullptr;         // the in-app help
    BlockingWork& work;                           // the readings and the buttons' prompts
  };
  // Everything referenced must outlive the monitor.
  PermissionMonitor(Services services, PermissionStatus initial);
  ~PermissionMonitor();
  PermissionMonitor(const PermissionMonitor&) = delete;
  PermissionMonitor& operator=(const PermissionMonitor&) = delete;

  const PermissionStatus& status() const { return permissionStatus_; }
  bool isProbeRunning() const { return isPermissionProbeRunning_; }
  bool hasPromptedForAccessibility() const { return hasPromptedForAccessibility_; }

  // The window is shown: both readings are taken and the polling starts.
  void windowShown();
  // Refreshes the accessibility reading and, when trusted, starts a probe of both permissions
  // unless one runs.
  void refreshAccessibilityAndStartProbe();
  // The permission card's buttons (the window has made way for the prompt).
  void enableAccessibility();
  void enableScreenRecording();

 private:
  void setPermissionStatus(PermissionStatus status);
  void requestAccessibilityReading(bool thenProbe);
  void takeAccessibilityReading(bool trusted, bool thenProbe);
  void startPermissionProbeIfNeeded();
  void startPermissionProbe();
  void readBoth(bool endsProbe);
  void showHelp(PermissionHelpTopic topic);
  void startPollingTimers();
  void accessibilityTick();
  void probeTick();
  // Runs the job off the GUI thread; the completion runs on it while the monitor lives.
  void runBlocking(BlockingWork::Job job) { runGuarded(work_, lifetime_, std::move(job)); }
  template <typename Fn>
  std::function<void()> guarded(Fn fn) const {
    return lifetime_.guard(std::move(fn));
  }

  EventLoop& loop_;
  ChatObservers& observers_;
  PermissionChecks* checks_;
  DesktopPermissionPrompts* prompts_;
  PermissionDialogs* dialogs_;
  BlockingWork& work_;
  Lifetime lifetime_;

  PermissionStatus permissionStatus_;
  bool isPermissionProbeRunning_ = false;
  bool hasPromptedForAccessibility_ = false;
  bool isAccessibilityReadingRunning_ = false;
  bool probeAfterReading_ = false;
  bool pollingStarted_ = false;
  TimerHandle accessibilityTimer_;
  TimerHandle probeTimer_;
};

}  // namespace kestrune
