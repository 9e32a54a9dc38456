#pragma once

// Whether this process may drive the desktop: post synthetic input and read other
// applications' user interface. Asked before every action that posts input.

#include <optional>

#include "platform/availability.h"

namespace kestrune::platform {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // Current on every call (read afresh, or kept and refreshed on the desktop's own change
  // announcements); never prompts.
  virtual bool isProcessTrusted() = 0;
  // Why the process cannot be trusted here (see platform/availability.h): no display, no
  // synthetic input, no accessibility bus. Nothing when it can be (it may still need the user's
  // consent to switch accessibility on).
  virtual std::optional<Unavailable> unavailable() { return std::nullopt; }
};

}  // namespace kestrune::platform
