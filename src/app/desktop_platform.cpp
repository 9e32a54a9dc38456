/*
 * Builds the window's desktop on a worker and starts its first permission readings, and lets the
 * run engine's accessibility prompts reach the window once one is attached. buildDesktopPlatform
 * creates the platform on the requests lane and wraps it in a DesktopPlatform whose members refer
 * into it. It then queues the initial permission reading on the readings lane, whose shared future
 * the window waits on.
 */
#include "app/desktop_platform.h"

#include "app/model/worker_service.h"

namespace kestrune {

bool ForwardingPermissionPrompts::ensureAccessibilityTrusted(bool force) {
  // The target is read atomically because forwardTo may set or clear it from another thread while
  // the executor asks.
  PermissionPrompts* target = target_.load();
  return target != nullptr ? target->ensureAccessibilityTrusted(force) : trust_.isProcessTrusted();
}

// Members are built in declaration order, so ax, readings, checks and prompts exist before the
// engine takes &prompts.
DesktopPlatform::DesktopPlatform(std::unique_ptr<platform::Desktop> built)
    : desktop(std::move(built)),
      ax(*desktop->accessibility),
      readings(*desktop->readings),
      checks(ax, [&readings = readings] { return readings.probeScreenCapture(); }, desktop->terminalEmulatorFound),
      engine(*desktop, &prompts) {}

void DesktopPlatform::readInitialPermissions(WorkerService& work) {
  initialPermissions = work.submit(WorkLane::readings, [this](std::stop_token) {
                             const bool screen = checks.screenCaptureAccess() == ScreenCaptureAccess::granted;
                             return PermissionStatus{screen, checks.isAccessibilityTrusted()};
                           })
                           .share();
}

std::future<std::unique_ptr<DesktopPlatform>> buildDesktopPlatform(WorkerService& work,
                                                                   std::unique_ptr<platform::Input> input) {
  // The input is moved into a shared holder so the task can capture it by copy and move it out
  // when it runs.
  auto opened = std::make_shared<std::unique_ptr<platform::Input>>(std::move(input));
  // The service is captured by reference and must outlive this task.
  return work.submit(WorkLane::requests, [&work, opened](std::stop_token) {
    auto desktop = std::make_unique<DesktopPlatform>(platform::create(std::move(*opened)));
    desktop->readInitialPermissions(work);
    return desktop;
  });
}

}  // namespace kestrune
