#pragma once

// The run engine over the real desktop, as the window and the command-line front end both build
// it: execution, observation and the step and loop services, on platform objects the caller
// owns. The members refer to each other, so an engine never moves.

#include <memory>

#include "backend/gateway.h"
#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"
#include "execution/permission_gate.h"
#include "execution/system_executor.h"
#include "execution/system_shell_command_runner.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/ax_scroll_context_builder.h"
#include "observation/screenshot_capture_service.h"
#include "observation/screenshot_session.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/decision_loop.h"
#include "orchestrator/step_services.h"
#include "orchestrator/target_activation.h"
#include "platform/accessibility.h"
#include "platform/desktop.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/workspace.h"

namespace kestrune {

struct DesktopRunEngine {
  // Over the desktop the platform factory (or a test) built: the engine takes its screen
  // capture, process runner and terminal launcher over and refers to the rest, which must
  // outlive it. The accessibility is also the trust the executor and the scroll context ask;
  // `prompts` may be none (no prompt is shown).
  explicit DesktopRunEngine(platform::Desktop& desktop, PermissionPrompts* prompts = nullptr);
  DesktopRunEngine(const DesktopRunEngine&) = delete;
  DesktopRunEngine& operator=(const DesktopRunEngine&) = delete;

  // Execution.
  AppBundleIndex index;
  SystemAppLauncher launcher;
  SystemShellCommandRunner shell;
  SystemExecutor executor;

  // Observation.
  ScreenshotCaptureService capture;
  AccessibilityTreeExtractor extractor;
  ScrollContextEnvironment scrollEnvironment;
  ScreenshotSession session;

  // The step run and the decision loop.
  BackendGateway& gateway;
  TargetActivation activation;
  ApplicationLock appLock;
  StepServices stepServices;
  DecisionLoopServices loopServices;

 private:
  DesktopRunEngine(std::shared_ptr<platform::Display> display, platform::Input& input,
                   platform::Accessibility& accessibility, platform::Workspace& workspace, platform::Desktop& desktop,
                   PermissionPrompts* prompts);
};

}  // namespace kestrune
