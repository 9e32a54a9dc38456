/*
 * Adapts the platform's accessibility object and two injected functions to the PermissionChecks
 * interface. The accessibility calls go straight to the platform object, the screen-capture
 * probe's result is mapped onto ScreenCaptureAccess, and the terminal lookup is passed through.
 */
#include "app/model/desktop_permission_checks.h"

#include <utility>

namespace kestrune {

DesktopPermissionChecks::DesktopPermissionChecks(platform::Accessibility& accessibility,
                                                 std::function<platform::ScreenCaptureProbe()> probe,
                                                 std::function<bool()> terminalEmulatorFound)
    : accessibility_(accessibility), probe_(std::move(probe)), terminalEmulatorFound_(std::move(terminalEmulatorFound)) {}

bool DesktopPermissionChecks::isAccessibilityTrusted() { return accessibility_.isProcessTrusted(); }

bool DesktopPermissionChecks::enableAccessibility() { return accessibility_.enableAccessibility(); }

ScreenCaptureAccess DesktopPermissionChecks::screenCaptureAccess() {
  // An empty probe counts as unavailable, so checks built without a probe report no capture access
  // instead of throwing std::bad_function_call.
  switch (probe_ ? probe_() : platform::ScreenCaptureProbe::unavailable) {
    case platform::ScreenCaptureProbe::works:
      return ScreenCaptureAccess::granted;
    case platform::ScreenCaptureProbe::unsupportedSession:
      return ScreenCaptureAccess::unsupportedSession;
    case platform::ScreenCaptureProbe::unavailable:
      break;
  }
  return ScreenCaptureAccess::unavailable;
}

bool DesktopPermissionChecks::terminalEmulatorFound() {
  // An empty function reads as no terminal found and is never called.
  return terminalEmulatorFound_ && terminalEmulatorFound_();
}

}  // namespace kestrune
