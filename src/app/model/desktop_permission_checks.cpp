#include "app/model/desktop_permission_checks.h"

#include <utility>

namespace kestrune {

DesktopPermissionChecks::DesktopPermissionChecks(platform::Accessibility& accessibility,
                                                 std::function<platform::ScreenCaptureProbe()> probe,
                                                 std::vector<platform::TerminalEmulator> terminals)
    : accessibility_(accessibility), probe_(std::move(probe)), terminals_(std::move(terminals)) {}

bool DesktopPermissionChecks::isAccessibilityTrusted() { return accessibility_.isProcessTrusted(); }

bool DesktopPermissionChecks::enableAccessibility() { return accessibility_.enableAccessibility(); }

ScreenCaptureAccess DesktopPermissionChecks::screenCaptureAccess() {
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
  for (const platform::TerminalEmulator& terminal : terminals_) {
    if (!terminal.program.empty() && platform::findProgram(terminal.program)) return true;
  }
  return false;
}

}  // namespace kestrune
