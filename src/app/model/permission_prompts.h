#pragma once

// The prompts for the two permissions and the terminal, each made at most once unless a caller
// forces it again. Callable from any thread: the launch chain and the window's enable buttons
// force them, the executor's permission gate and the step run's accessibility wait do not.
//
// Accessibility: the "prompt" is the window's own question whether to switch the desktop's
// accessibility bus on; after the user agrees the bus is switched on off the GUI thread and the
// outcome is shown. Screen recording: nothing can be granted, so the "request" shows the help that
// says why capturing does not work (a Wayland session is explained as unsupported). Terminal: no
// consent exists; the one-time step only records whether a terminal emulator is installed.
//
// The once-flags live under one mutex that is never held across a reading, a switch or a post.
// Dialogs are posted to the event loop's thread.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/model/blocking_work.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "app/model/permission_services.h"
#include "execution/permission_gate.h"

namespace kestrune {

// Whether the unforced prompts are held back: first, when KESTRUNE_SUPPRESS_PERMISSION_PROMPTS is
// set to anything but "" or "0" (headless runs, scripted tests); else when there is no X display
// to show a dialog on (DISPLAY unset or empty). Reads the environment only.
bool promptsSuppressedByEnvironment();

class DesktopPermissionPrompts final : public PermissionPrompts {
 public:
  struct Dependencies {
    PermissionChecks& checks;
    EventLoop& loop;             // the dialogs run on its thread
    PermissionDialogs& dialogs;  // GUI thread only
    BlockingWork& work;          // switches the bus on once the user agreed; used on the loop thread
    std::function<bool()> promptsSuppressed = promptsSuppressedByEnvironment;
  };

  // Built on the loop thread; destroyed there, after every other thread stopped calling it.
  explicit DesktopPermissionPrompts(Dependencies dependencies);
  ~DesktopPermissionPrompts() override;

  // Whether the process may drive the desktop after the call. Asks at most once per process
  // unless forced; never waits for the user's answer.
  bool ensureAccessibilityTrusted(bool force) override;
  // Whether screen capture works after the call.
  bool ensureScreenCaptureAccess(bool force);
  // At most once per process, unless prompts are suppressed then.
  void promptTerminalAutomationOnce();

  // What the terminal step found, once it has run.
  std::optional<bool> terminalEmulatorFound() const;

 private:
  void postAccessibilityQuestion();
  void postScreenCaptureHelp(ScreenCaptureAccess access);

  PermissionChecks& checks_;
  EventLoop& loop_;
  PermissionDialogs& dialogs_;
  BlockingWork& work_;
  const std::function<bool()> promptsSuppressed_;
  Lifetime lifetime_;

  mutable std::mutex mutex_;
  bool didPromptTerminalAutomation_ = false;
  bool didRequestScreenCapture_ = false;
  bool didPromptAccessibility_ = false;
  std::optional<bool> terminalEmulatorFound_;
};

// The help for screen capture given what a probe found.
PermissionHelpTopic screenCaptureHelpTopic(ScreenCaptureAccess access);

}  // namespace kestrune
