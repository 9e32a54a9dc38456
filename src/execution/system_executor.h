#pragma once

// The executor of the desktop: carries out one ActionInstruction at a time with synthetic
// pointer, keyboard and wheel input, shell commands and application launches.
//
// It runs on the thread that calls execute (the run thread); its pauses are blocking but end
// early when the run is stopped, and the action then fails instead of finishing. A stop never
// leaves a mouse button or a modifier key held down.

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "execution/app_launcher.h"
#include "execution/dispatch_diagnostics.h"
#include "execution/executor.h"
#include "execution/keyboard.h"
#include "execution/permission_gate.h"
#include "execution/shell_command_report.h"
#include "execution/shell_command_runner.h"
#include "foundation/clock.h"
#include "foundation/system_log.h"
#include "platform/accessibility_trust.h"
#include "platform/display.h"
#include "platform/input.h"

namespace kestrune {

class SystemExecutor final : public Executor {
 public:
  struct Services {
    platform::Input& input;
    platform::Display& display;
    platform::AccessibilityTrust& trust;
    AppLauncher& launcher;
    ShellCommandRunner& shell;
    PermissionPrompts* prompts = nullptr;                 // none: no prompt is shown
    Sleeper* sleeper = nullptr;                           // none: real pauses
    DispatchDiagnostics* diagnostics = nullptr;   // none: the process-wide book
  };

  // Creates the executor's event source; when none can be had the executor still works for
  // what needs none (shell commands, launches) and its input actions fail.
  explicit SystemExecutor(Services services);

  void execute(const ActionInstruction& instruction, std::stop_token stop = {}) override;

  // The gate that runs before typing, clicks, drags and scrolls.
  void ensureAccessibilityPermission() { gate_.ensureAccessibilityPermission(); }

  // Pointer primitives, at points in global display coordinates. A click posts its press and
  // release back to back; a double click pauses 80 ms between its two clicks; a drag presses
  // at the start, pauses 80 ms, moves in ten steps of 16 ms and releases at the end.
  void leftClick(double x, double y);
  void rightClick(double x, double y);
  void doubleClick(double x, double y, std::stop_token stop = {});
  void drag(double startX, double startY, double endX, double endY, std::stop_token stop = {});

  // Types the text: a tab and a line feed as their keys, every other character as text, with
  // 12 ms after each character.
  void typeText(const std::string& text, std::stop_token stop = {});
  // Parses the shortcut text and presses it: modifiers down in order, the key down and up,
  // modifiers up in reverse order, with no pauses.
  void postKeyboardShortcut(const std::string& text);
  // One wheel event at the point, of the adaptive step's line count; 150 ms after moving the
  // pointer there.
  void scroll(std::string_view direction, double x, double y, const std::string& instructionText,
              const ParameterMap& parameters, std::stop_token stop = {});

  // The reports of the shell attempts since the last take; taking leaves the list empty.
  std::vector<ShellCommandExecutionReport> takeShellCommandReports() override;
  void clearShellCommandReports() override;

  bool hasEventSource() const { return eventSource_ != nullptr; }
  const Logger& log() const { return log_; }

 private:
  void dispatch(const ActionInstruction& instruction, std::stop_token stop);
  void pressReturn();
  platform::InputEventSource& pointerSource();
  void click(platform::MouseButton button, double x, double y);
  void pause(Duration d, std::stop_token stop);

  platform::Input& input_;
  platform::Display& display_;
  platform::AccessibilityTrust& trust_;
  AppLauncher& launcher_;
  ShellCommandRunner& shell_;
  Sleeper& sleeper_;
  DispatchDiagnostics& diagnostics_;
  Logger log_;
  std::unique_ptr<platform::InputEventSource> eventSource_;
  ExecutorPermissionGate gate_;
  mutable std::mutex reportsMutex_;
  std::vector<ShellCommandExecutionReport> shellCommandReportsStorage_;
};

}  // namespace kestrune
