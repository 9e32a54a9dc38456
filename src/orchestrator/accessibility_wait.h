#pragma once

// Holding a step until the process may drive the desktop. When trust is missing the shell's
// one-time prompt is asked for, the waiting state is shown once, and the trust is read again
// every 1.5 s until it is granted or the run is stopped.

#include <functional>
#include <stop_token>

#include "execution/permission_gate.h"
#include "foundation/clock.h"
#include "platform/accessibility_trust.h"

namespace kestrune {

struct AccessibilityWaitSteps {
  platform::AccessibilityTrust& trust;
  PermissionPrompts* prompts = nullptr;  // none: no prompt is asked for
  Sleeper& sleeper;
  std::function<void()> showMissing;     // the waiting state goes up
  std::function<void()> clearWait;       // trust is back: the waiting state goes down
  std::function<void()> abandonWait;     // stopped: only the waiting flag goes down
};

inline constexpr Duration kAccessibilityPollInterval = std::chrono::milliseconds(1500);

// Returns true once the process is trusted (at once, touching nothing, when it already is);
// false when stop is requested, before or during the wait. The step must then not run.
bool waitForAccessibilityPermission(const AccessibilityWaitSteps& steps, std::stop_token stop);

}  // namespace kestrune
