#pragma once

// Linux back end of the child-process and terminal-window facilities (posix_spawn, our own
// pseudo-terminal, a detached terminal emulator).

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/terminal_launcher.h"

namespace kestrune::platform {

std::unique_ptr<ProcessRunner> createLinuxProcessRunner();

// One terminal emulator that may be tried: its program (a name looked up on PATH, or a path)
// and the options that come before the program it should run.
struct TerminalEmulator {
  std::string program;
  std::vector<std::string> optionsBeforeCommand;
};

// $TERMINAL (when set), x-terminal-emulator, xterm, gnome-terminal, konsole, xfce4-terminal.
std::vector<TerminalEmulator> defaultTerminalEmulators();

// Opens the window with the first emulator of the list that is present.
std::unique_ptr<TerminalLauncher> createLinuxTerminalLauncher(
    std::vector<TerminalEmulator> emulators = defaultTerminalEmulators());

}  // namespace kestrune::platform
