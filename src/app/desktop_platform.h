#pragma once

// The window's desktop: the platform interfaces the factory chose (or a test's fakes), the
// permission readings over them and the run engine. None of it needs the toolkit, and building
// it opens several X and bus connections, so the program builds it on a worker while the
// toolkit starts.

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "app/model/chat_content.h"
#include "app/model/desktop_permission_checks.h"
#include "execution/permission_gate.h"
#include "orchestrator/desktop_run_engine.h"
#include "platform/desktop.h"

namespace kestrune {

class WorkerService;

// The run engine is built before the window's prompts exist: its executor asks through this,
// which reaches the window's prompts once they are set (no run starts before that). Without
// them it shows nothing and answers with the trust as it is.
class ForwardingPermissionPrompts final : public PermissionPrompts {
 public:
  explicit ForwardingPermissionPrompts(platform::AccessibilityTrust& trust) : trust_(trust) {}
  // One target, set once (nullptr takes it away again): a desktop serves one window, and a second
  // target is refused with std::logic_error.
  void forwardTo(PermissionPrompts* prompts) {
    if (prompts != nullptr && target_.load() != nullptr) {
      throw std::logic_error("the desktop's permission prompts already reach another window");
    }
    target_.store(prompts);
  }
  bool ensureAccessibilityTrusted(bool force) override;

 private:
  platform::AccessibilityTrust& trust_;
  std::atomic<PermissionPrompts*> target_{nullptr};
};

struct DesktopPlatform {
  explicit DesktopPlatform(std::unique_ptr<platform::Desktop> desktop);
  DesktopPlatform(const DesktopPlatform&) = delete;
  DesktopPlatform& operator=(const DesktopPlatform&) = delete;

  // Reads the permissions as the window first shows them on the readings worker (screen
  // recording first, then accessibility, as the live status is read). A reading that fails hands
  // its error to initialPermissions.
  void readInitialPermissions(WorkerService& work);

  std::unique_ptr<platform::Desktop> desktop;
  platform::Accessibility& ax;
  platform::DesktopReadings& readings;
  DesktopPermissionChecks checks;
  std::shared_future<PermissionStatus> initialPermissions;
  ForwardingPermissionPrompts prompts{ax};
  DesktopRunEngine engine;
};

// Builds the desktop of this session (platform::create) on a worker, over the input the program
// already opened to see whether the display answers, and starts the first permission readings.
// A failure to build it is the future's error.
std::future<std::unique_ptr<DesktopPlatform>> buildDesktopPlatform(WorkerService& work,
                                                                   std::unique_ptr<platform::Input> input);

}  // namespace kestrune
