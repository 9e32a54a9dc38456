#pragma once

// The permission readings of a Linux desktop session: accessibility is trusted when synthetic
// input (XTest) is available and the accessibility bus is switched on; screen capture works in an
// X11 session where a one-pixel grab succeeds; a terminal emulator is one of those the visible
// shell commands would try, found on the PATH. Each reading is taken afresh and may block.

#include <functional>
#include <vector>

#include "app/model/permission_services.h"
#include "platform/accessibility.h"
#include "platform/linux/linux_process.h"
#include "platform/screen_capture.h"

namespace kestrune {

class DesktopPermissionChecks final : public PermissionChecks {
 public:
  // accessibility must outlive the checks and be callable from any thread.
  explicit DesktopPermissionChecks(platform::Accessibility& accessibility,
                                   std::function<platform::ScreenCaptureProbe()> probe = platform::probeX11ScreenCapture,
                                   std::vector<platform::TerminalEmulator> terminals = platform::defaultTerminalEmulators());

  bool isAccessibilityTrusted() override;
  bool enableAccessibility() override;
  ScreenCaptureAccess screenCaptureAccess() override;
  bool terminalEmulatorFound() override;

 private:
  platform::Accessibility& accessibility_;
  const std::function<platform::ScreenCaptureProbe()> probe_;
  const std::vector<platform::TerminalEmulator> terminals_;
};

}  // namespace kestrune
