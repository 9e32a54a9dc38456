#include "orchestrator/accessibility_wait.h"

namespace kestrune {

bool waitForAccessibilityPermission(const AccessibilityWaitSteps& steps, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  if (steps.trust.isProcessTrusted()) return true;
  if (steps.prompts != nullptr) (void)steps.prompts->ensureAccessibilityTrusted(false);
  if (steps.showMissing) steps.showMissing();
  for (;;) {
    // The pause ends early only on stop, so a stopped run never polls without pause.
    if (!steps.sleeper.sleep(kAccessibilityPollInterval, stop)) {
      if (steps.abandonWait) steps.abandonWait();
      return false;
    }
    if (steps.trust.isProcessTrusted()) {
      if (steps.clearWait) steps.clearWait();
      return true;
    }
  }
}

}  // namespace kestrune
