#pragma once

// The accessibility permission gate that runs before every action that posts pointer, typing
// or scroll input.

#include "foundation/system_log.h"
#include "platform/accessibility_trust.h"

namespace kestrune {

// The application shell's permission prompts.
class PermissionPrompts {
 public:
  virtual ~PermissionPrompts() = default;
  // Makes sure the process is trusted to drive the desktop. With force false it shows the
  // system's prompt at most once per process run and never waits for the user's answer.
  // Returns whether the process is trusted now.
  virtual bool ensureAccessibilityTrusted(bool force) = 0;
};

class ExecutorPermissionGate {
 public:
  // prompts may be null where no shell exists (tools, tests): then nothing is shown.
  ExecutorPermissionGate(platform::AccessibilityTrust& trust, PermissionPrompts* prompts, Logger log)
      : trust_(trust), prompts_(prompts), log_(std::move(log)) {}

  // Returns at once when the process is trusted. Otherwise asks the shell for its one-time
  // prompt (the answer does not change the outcome), writes one error entry to the system log
  // and throws executionFailed. It does not wait for the permission: waiting and checking
  // again belong to the step run.
  void ensureAccessibilityPermission();

 private:
  platform::AccessibilityTrust& trust_;
  PermissionPrompts* prompts_;
  Logger log_;
};

}  // namespace kestrune
