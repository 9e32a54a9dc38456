#pragma once

// The desktop back end, chosen once: the one place outside the back ends themselves that knows
// which ones exist. Everything else works with the interfaces below; tests build a Desktop of
// fakes instead.

#include <functional>
#include <memory>

#include "platform/accessibility.h"
#include "platform/desktop_readings.h"
#include "platform/display.h"
#include "platform/input.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "platform/terminal_launcher.h"
#include "platform/user_defaults.h"
#include "platform/workspace.h"

namespace kestrune::platform {

struct Desktop {
  std::shared_ptr<Display> display;
  std::unique_ptr<Input> input;
  std::unique_ptr<Accessibility> accessibility;  // also the accessibility trust
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<ScreenCapture> capture;
  std::unique_ptr<DesktopReadings> readings;     // the capture probe and the compositing check
  std::unique_ptr<ProcessRunner> processes;
  std::unique_ptr<TerminalLauncher> terminal;
  // Whether one of the terminal emulators the launcher would try is installed. May block briefly.
  std::function<bool()> terminalEmulatorFound;
  // The user's settings, process-wide.
  UserDefaults* userDefaults = nullptr;
};

// Synthetic input alone: the program opens it first to learn whether the display answers.
std::unique_ptr<Input> createInput();

// The desktop of this session over the given input (none: a new one). Opens several display
// and bus connections, so it may take a moment; any thread.
std::unique_ptr<Desktop> create(std::unique_ptr<Input> input = nullptr);

// The readings alone, on a connection of their own (benchmarks, desktop tests).
std::unique_ptr<DesktopReadings> createDesktopReadings();

}  // namespace kestrune::platform
