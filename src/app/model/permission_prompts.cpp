/*
 * Carries out the one-time prompts for accessibility, screen capture and the terminal check,
 * keeping their once-flags under one mutex. Each ensure method reads the current state first and
 * returns early when the permission already holds, and a forced call clears its once-flag so the
 * prompt can be posted again. Dialogs reach the event loop through posts guarded by the prompts'
 * lifetime, and the accessibility switch runs through the blocking work with its outcome posted
 * back.
 */
#include "app/model/permission_prompts.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace kestrune {

bool promptsSuppressedByEnvironment() {
  if (const char* suppress = std::getenv("KESTRUNE_SUPPRESS_PERMISSION_PROMPTS")) {
    const std::string_view value(suppress);
    if (!value.empty() && value != "0") return true;
  }
  const char* display = std::getenv("DISPLAY");
  return display == nullptr || *display == '\0';
}

PermissionHelpTopic screenCaptureHelpTopic(ScreenCaptureAccess access) {
  return access == ScreenCaptureAccess::unsupportedSession ? PermissionHelpTopic::screenRecordingUnsupported
                                                           : PermissionHelpTopic::screenRecording;
}

DesktopPermissionPrompts::DesktopPermissionPrompts(Dependencies dependencies)
    : checks_(dependencies.checks),
      loop_(dependencies.loop),
      dialogs_(dependencies.dialogs),
      work_(dependencies.work),
      promptsSuppressed_(std::move(dependencies.promptsSuppressed)) {}

DesktopPermissionPrompts::~DesktopPermissionPrompts() = default;

bool DesktopPermissionPrompts::ensureAccessibilityTrusted(bool force) {
  // A forced call skips the suppression check and rearms the once-flag, so the question is posted
  // again even after an earlier one.
  if (force) {
    if (checks_.isAccessibilityTrusted()) return true;
    std::lock_guard lock(mutex_);
    didPromptAccessibility_ = false;
  } else {
    if (promptsSuppressed_ && promptsSuppressed_()) return checks_.isAccessibilityTrusted();
    if (checks_.isAccessibilityTrusted()) return true;
  }
  bool prompt = false;
  {
    std::lock_guard lock(mutex_);
    // std::exchange sets the flag and yields its old value, so among concurrent callers only the
    // first one posts; the lock is released before the post.
    prompt = !std::exchange(didPromptAccessibility_, true);
  }
  if (prompt) postAccessibilityQuestion();
  // The question is only posted, never waited for, so the user's answer cannot affect this fresh
  // reading.
  return checks_.isAccessibilityTrusted();
}

bool DesktopPermissionPrompts::ensureScreenCaptureAccess(bool force) {
  if (force) {
    if (checks_.screenCaptureAccess() == ScreenCaptureAccess::granted) return true;
    std::lock_guard lock(mutex_);
    didRequestScreenCapture_ = false;
  } else {
    if (promptsSuppressed_ && promptsSuppressed_()) {
      return checks_.screenCaptureAccess() == ScreenCaptureAccess::granted;
    }
    if (checks_.screenCaptureAccess() == ScreenCaptureAccess::granted) return true;
  }
  bool request = false;
  {
    std::lock_guard lock(mutex_);
    request = !std::exchange(didRequestScreenCapture_, true);
  }
  // This one reading, taken after the flag is set, decides both the help topic and the returned
  // result.
  ScreenCaptureAccess access = checks_.screenCaptureAccess();
  if (request) postScreenCaptureHelp(access);
  return access == ScreenCaptureAccess::granted;
}

void DesktopPermissionPrompts::promptTerminalAutomationOnce() {
  if (promptsSuppressed_ && promptsSuppressed_()) return;
  {
    std::lock_guard lock(mutex_);
    // The flag is set before the check, so a second caller returns at once, and the possibly
    // blocking check runs outside the lock.
    if (std::exchange(didPromptTerminalAutomation_, true)) return;
  }
  const bool found = checks_.terminalEmulatorFound();
  std::lock_guard lock(mutex_);
  terminalEmulatorFound_ = found;
}

std::optional<bool> DesktopPermissionPrompts::terminalEmulatorFound() const {
  std::lock_guard lock(mutex_);
  return terminalEmulatorFound_;
}

void DesktopPermissionPrompts::postAccessibilityQuestion() {
  // Both the post and the answer callback are guarded, so neither runs once the prompts have been
  // destroyed.
  loop_.post(lifetime_.guard([this] {
    dialogs_.askToEnableAccessibility(lifetime_.guard([this](bool agreed) {
      if (!agreed) return;
      // The switch is a D-Bus call: off the GUI thread, its outcome shown back on it.
      work_.run([this, checks = &checks_](std::stop_token) -> std::function<void()> {
        // Success needs the switch to report on and a new reading to confirm trust; && skips the
        // reading when the switch fails.
        const bool enabled = checks->enableAccessibility() && checks->isAccessibilityTrusted();
        return lifetime_.guard([this, enabled] { dialogs_.showAccessibilityOutcome(enabled); });
      });
    }));
  }));
}

void DesktopPermissionPrompts::postScreenCaptureHelp(ScreenCaptureAccess access) {
  if (access == ScreenCaptureAccess::granted) return;  // it began to work meanwhile: nothing to explain
  loop_.post(lifetime_.guard([this, access] { dialogs_.showHelp(screenCaptureHelpTopic(access)); }));
}

}  // namespace kestrune
