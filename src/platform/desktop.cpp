/*
 * Builds the X11 and AT-SPI desktop by filling each Desktop field from its own back-end factory.
 * The one display object is shared by accessibility and screen capture.
 */
#include "platform/desktop.h"

#include "platform/atspi/atspi_accessibility.h"
#include "platform/linux/file_user_defaults.h"
#include "platform/linux/linux_process.h"
#include "platform/x11/x11_desktop_readings.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_workspace.h"

namespace kestrune::platform {

std::unique_ptr<Input> createInput() { return createX11Input(); }

std::unique_ptr<DesktopReadings> createDesktopReadings() { return x11::createDesktopReadings(); }

std::unique_ptr<Desktop> create(std::unique_ptr<Input> input) {
  auto desktop = std::make_unique<Desktop>();
  desktop->display = createX11Display();
  // Taking the caller's input reuses the connection that createInput opened to probe the display.
  desktop->input = input != nullptr ? std::move(input) : createX11Input();
  desktop->accessibility = createAtspiAccessibility(desktop->display);
  desktop->workspace = createX11Workspace();
  desktop->capture = createX11ScreenCapture(desktop->display);
  desktop->readings = x11::createDesktopReadings();
  desktop->processes = createLinuxProcessRunner();
  desktop->terminal = createLinuxTerminalLauncher();
  // The check runs on each call, not at creation, so a terminal emulator installed later is found.
  // Entries with no program name are skipped.
  desktop->terminalEmulatorFound = [] {
    for (const TerminalEmulator& terminal : defaultTerminalEmulators()) {
      if (!terminal.program.empty() && findProgram(terminal.program)) return true;
    }
    return false;
  };
  // The Desktop does not own this pointer; it points to the process-wide settings object.
  desktop->userDefaults = &standardUserDefaults();
  return desktop;
}

}  // namespace kestrune::platform
