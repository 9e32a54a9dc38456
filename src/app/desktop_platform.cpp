#include "app/desktop_platform.h"

#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_workspace.h"

namespace kestrune {

bool ForwardingPermissionPrompts::ensureAccessibilityTrusted(bool force) {
  PermissionPrompts* target = target_.load();
  return target != nullptr ? target->ensureAccessibilityTrusted(force) : trust_.isProcessTrusted();
}

DesktopPlatform::DesktopPlatform(std::unique_ptr<platform::Input> openedInput)
    : display(platform::createX11Display()),
      input(std::move(openedInput)),
      ax(platform::createAtspiAccessibility(display)),
      workspace(platform::createX11Workspace()),
      initialPermissions(std::async(std::launch::async, [this] {
        const bool screen = checks.screenCaptureAccess() == ScreenCaptureAccess::granted;
        return PublishingPermissionStatus{screen, checks.isAccessibilityTrusted()};
      })) {}

std::future<std::unique_ptr<DesktopPlatform>> buildDesktopPlatform(std::unique_ptr<platform::Input> input) {
  return std::async(std::launch::async,
                    [input = std::move(input)]() mutable { return std::make_unique<DesktopPlatform>(std::move(input)); });
}

}  // namespace kestrune
