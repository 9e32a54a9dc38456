#pragma once

// The permission readings of a desktop session: accessibility is trusted when synthetic input is
// available and the accessibility bus is switched on; screen capture works where a one-pixel grab
// succeeds; a terminal emulator is one of those the visible shell commands would try. The
// readings come from the platform (see platform::DesktopReadings), which keeps its connections.

#include <functional>

#include "app/model/permission_services.h"
#include "platform/accessibility.h"
#include "platform/screen_capture.h"

namespace kestrune {

class DesktopPermissionChecks final : public PermissionChecks {
 public:
  // accessibility must outlive the checks; it and the two functions are callable from any thread.
  DesktopPermissionChecks(platform::Accessibility& accessibility, std::function<platform::ScreenCaptureProbe()> probe,
                          std::function<bool()> terminalEmulatorFound);

  bool isAccessibilityTrusted() override;
  bool enableAccessibility() override;
  ScreenCaptureAccess screenCaptureAccess() override;
  bool terminalEmulatorFound() override;

 private:
  platform::Accessibility& accessibility_;
  const std::function<platform::ScreenCaptureProbe()> probe_;
  const std::function<bool()> terminalEmulatorFound_;
};

}  // namespace kestrune
