#pragma once

// A whole desktop of fakes, as the platform factory would build it: a 1280×800 display, recorded
// input, an empty workspace, a screen capture and readings that answer what they are told, no
// processes and no terminal. The accessibility is the caller's.

#include <memory>

#include "foundation/clock.h"
#include "platform/desktop.h"
#include "platform/fake/fake_desktop_readings.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_workspace.h"
#include "platform/user_defaults.h"

namespace kestrune::testing {

class NoProcesses final : public platform::ProcessRunner {
 public:
  platform::ProcessOutcome run(const platform::ProcessRequest&, std::stop_token) override {
    throw platform::ProcessLaunchError("no processes on a fake desktop");
  }
};

class NoTerminal final : public platform::TerminalLauncher {
 public:
  std::unique_ptr<platform::TerminalWindow> open(const std::vector<std::string>&) override {
    throw platform::ProcessLaunchError("no terminal on a fake desktop");
  }
};

inline std::unique_ptr<platform::Desktop> fakeDesktop(std::unique_ptr<platform::Accessibility> accessibility,
                                                      UserDefaults& defaults) {
  auto desktop = std::make_unique<platform::Desktop>();
  desktop->display = std::make_shared<platform::FakeDisplay>(1, Rect{0, 0, 1280, 800});
  desktop->input = std::make_unique<platform::FakeInput>(Clock::system());
  desktop->accessibility = std::move(accessibility);
  desktop->workspace = std::make_unique<platform::FakeWorkspace>();
  desktop->capture = std::make_unique<platform::FakeScreenCapture>();
  desktop->readings = std::make_unique<platform::FakeDesktopReadings>();
  desktop->processes = std::make_unique<NoProcesses>();
  desktop->terminal = std::make_unique<NoTerminal>();
  desktop->terminalEmulatorFound = [] { return false; };
  desktop->userDefaults = &defaults;
  return desktop;
}

}  // namespace kestrune::testing
