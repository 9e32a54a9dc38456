#include "app/desktop_platform.h"

#include "app/model/worker_service.h"

namespace kestrune {

bool ForwardingPermissionPrompts::ensureAccessibilityTrusted(bool force) {
  PermissionPrompts* target = target_.load();
  return target != nullptr ? target->ensureAccessibilityTrusted(force) : trust_.isProcessTrusted();
}

DesktopPlatform::DesktopPlatform(std::unique_ptr<platform::Desktop> built)
    : desktop(std::move(built)),
      ax(*desktop->accessibility),
      readings(*desktop->readings),
      checks(ax, [&readings = readings] { return readings.probeScreenCapture(); }, desktop->terminalEmulatorFound),
      engine(*desktop, &prompts) {}

void DesktopPlatform::readInitialPermissions(WorkerService& work) {
  auto reading = std::make_shared<std::promise<PublishingPermissionStatus>>();
  initialPermissions = reading->get_future().share();
  work.start(WorkLane::readings, [this, reading](std::stop_token) {
    const bool screen = checks.screenCaptureAccess() == ScreenCaptureAccess::granted;
    reading->set_value(PublishingPermissionStatus{screen, checks.isAccessibilityTrusted()});
  });
}

std::future<std::unique_ptr<DesktopPlatform>> buildDesktopPlatform(WorkerService& work,
                                                                   std::unique_ptr<platform::Input> input) {
  auto built = std::make_shared<std::promise<std::unique_ptr<DesktopPlatform>>>();
  std::future<std::unique_ptr<DesktopPlatform>> result = built->get_future();
  auto opened = std::make_shared<std::unique_ptr<platform::Input>>(std::move(input));
  work.start(WorkLane::requests, [&work, built, opened](std::stop_token) {
    try {
      auto desktop = std::make_unique<DesktopPlatform>(platform::create(std::move(*opened)));
      desktop->readInitialPermissions(work);
      built->set_value(std::move(desktop));
    } catch (...) {
      built->set_exception(std::current_exception());
    }
  });
  return result;
}

}  // namespace kestrune
