#include "execution/permission_gate.h"

#include <string>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"

namespace kestrune {

void ExecutorPermissionGate::ensureAccessibilityPermission() {
  if (trust_.isProcessTrusted()) return;
  if (prompts_ != nullptr) (void)prompts_->ensureAccessibilityTrusted(false);
  ExecutorError error = ExecutorError::executionFailed(executor_texts::accessibilityNotTrusted);
  log_.error("Permission ensure failed: " + error.description());
  throw error;
}

}  // namespace kestrune
