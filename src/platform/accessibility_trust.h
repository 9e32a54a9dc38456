#pragma once

// Whether this process may drive the desktop: post synthetic input and read other
// applications' user interface. Asked before every action that posts input.

namespace kestrune::platform {

class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;
  // Read afresh on every call; never prompts.
  virtual bool isProcessTrusted() = 0;
};

}  // namespace kestrune::platform
