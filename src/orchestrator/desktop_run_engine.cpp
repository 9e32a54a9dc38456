/*
 * Builds the engine's members in the order the header declares them, each wired to members built
 * before it: the app index feeds the launcher, the activation and the app lock, the executor takes
 * the launcher and the shell, and the screenshot session reaches the capture and the scroll
 * environment through lambdas holding `this`. The step and loop services also capture `this` or
 * refer to members, so they are valid only while this engine lives at its address, which the
 * deleted copy operations protect.
 */
#include "orchestrator/desktop_run_engine.h"

#include "foundation/clock.h"
#include "orchestrator/batch_executor.h"
#include "orchestrator/memory_follow_up_step.h"
#include "platform/app_runtime_identity.h"

namespace kestrune {

// The desktop's input, accessibility and workspace pointers are dereferenced here, so they must be
// set; the display's shared pointer is copied, and the private constructor then moves the process
// runner, terminal and capture out of the desktop.
DesktopRunEngine::DesktopRunEngine(platform::Desktop& desktop, PermissionPrompts* prompts)
    : DesktopRunEngine(desktop.display, *desktop.input, *desktop.accessibility, *desktop.workspace, desktop, prompts) {}

// Members initialize in header declaration order, which this list follows; launcher needs index,
// executor needs launcher and shell, and stepServices needs activation and appLock, so reordering
// the header fields would hand out references to unbuilt members.
DesktopRunEngine::DesktopRunEngine(std::shared_ptr<platform::Display> display, platform::Input& input,
                                   platform::Accessibility& accessibility, platform::Workspace& workspace,
                                   platform::Desktop& desktop, PermissionPrompts* prompts)
    : index(workspace),
      launcher(workspace, index),
      shell(std::move(desktop.processes), std::move(desktop.terminal)),
      executor(SystemExecutor::Services{input, *display, accessibility, launcher, shell, prompts}),
      capture(display, std::move(desktop.capture)),
      extractor(AccessibilityTreeExtractor::Environment{accessibility, workspace, Clock::system(), {}}),
      scrollEnvironment{accessibility, workspace,
                        [this](const std::string&, AXSnapshotPreference preference) {
                          // The snapshot ignores the identifier it is given and asks the
                          // extractor, which is built before this environment; the last entry
                          // accepts a string view and does nothing.
                          return AXScrollContextBuilder::takeFastScrollSnapshot(extractor, preference);
                        },
                        [](std::string_view) {}},
      session(ScreenshotSession::Environment{
          .capture = [this] { return capture.captureMainDisplay(); },
          .frontmost = [&workspace] { return platform::AppRuntimeIdentity::frontmost(workspace); },
          .scrollContext =
              [this](const std::optional<ScrollContextTarget>& target) {
                // Capture and the scroll environment are looked up through `this` only when the
                // session calls these, not while the session is built.
                return AXScrollContextBuilder::computeScrollContext(scrollEnvironment, target);
              },
          .sleeper = Sleeper::real(),
      }),
      gateway(BackendGateway::shared()),
      activation(TargetActivation::Services{workspace, index, launcher}),
      appLock(workspace, index),
      stepServices{
          .display = *display,
          .workspace = workspace,
          .index = index,
          .activation = activation,
          .appLock = appLock,
          .routes = pointerLocationRoutesOf(gateway, capture),
          .applicationCheckSetting = {},
          .diagnostics = directDiagnostics(),
          .clock = nullptr,
      },
      loopServices{
          .decide = decisionSourceOf(gateway, *display),
          .runBatch =
              [this](RunContext& run, const ActionStep& step, const ObservationCapture& observationCapture,
                     const AppExecutionLockState& lock, const ActiveTargetState& target, int64_t iteration) {
                // Each batch runs through the engine's own stepServices, so the services copied
                // into a run never outlive the engine safely.
                return executeBatch(run, stepServices, step, observationCapture, lock, target, iteration);
              },
          .memoryRoute = memoryRouteOf(gateway),
          .pointerLocation = pointerLocationOf(input, *display),
      } {}

}  // namespace kestrune
