#pragma once

// The window's desktop: the platform objects, the first permission readings and the run engine
// over them. None of it needs the toolkit, and building it opens several X and bus connections,
// so the program builds it on a thread of its own while the toolkit starts.

#include <atomic>
#include <future>
#include <memory>

#include "app/model/chat_content.h"
#include "app/model/desktop_permission_checks.h"
#include "execution/permission_gate.h"
#include "orchestrator/desktop_run_engine.h"
#include "platform/accessibility.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/workspace.h"

namespace kestrune {

// The run engine is built before the window's prompts exist: its executor asks through this,
// which reaches the window's prompts once they are set (no run starts before that). Without
// them it shows nothing and answers with the trust as it is.
class ForwardingPermissionPrompts final : public PermissionPrompts {
 public:
  explicit ForwardingPermissionPrompts(platform::AccessibilityTrust& trust) : trust_(trust) {}
  void forwardTo(PermissionPrompts* prompts) { target_.store(prompts); }
  bool ensureAccessibilityTrusted(bool force) override;

 private:
  platform::AccessibilityTrust& trust_;
  std::atomic<PermissionPrompts*> target_{nullptr};
};

struct DesktopPlatform {
  // Takes the input the program already opened to see whether the display answers.
  explicit DesktopPlatform(std::unique_ptr<platform::Input> input);
  DesktopPlatform(const DesktopPlatform&) = delete;
  DesktopPlatform& operator=(const DesktopPlatform&) = delete;

  std::shared_ptr<platform::Display> display;
  std::unique_ptr<platform::Input> input;
  std::unique_ptr<platform::Accessibility> ax;
  std::unique_ptr<platform::Workspace> workspace;
  DesktopPermissionChecks checks{*ax};
  // The permissions as the window first shows them, read on a thread of their own; screen
  // recording first, then accessibility, as the live status is read.
  std::future<PublishingPermissionStatus> initialPermissions;
  ForwardingPermissionPrompts prompts{*ax};
  DesktopRunEngine engine{display, *input, *ax, *workspace, &prompts};
};

// Builds the desktop on a new thread.
std::future<std::unique_ptr<DesktopPlatform>> buildDesktopPlatform(std::unique_ptr<platform::Input> input);

}  // namespace kestrune
