#pragma once

// Linux back end of the child-process and terminal-window facilities (posix_spawn, our own
// pseudo-terminal, a detached terminal emulator).

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_output.h"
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

// The executable a program name stands for: a path is taken as it is when absolute and
// executable; a plain name is looked up in the absolute directories of $PATH. A name that
// begins with "-" stands for none.
std::optional<std::string> findProgram(const std::string& program);

// Starts arguments[0] (an absolute path) detached from us: a session of its own, standard
// streams on the null device, none of our descriptors, default signal handling. The caller
// reaps it. Throws ProcessLaunchError when it cannot be started.
pid_t spawnDetached(const std::vector<std::string>& arguments,
                    const std::optional<std::string>& workingDirectory = std::nullopt);

// The command line that runs `arguments` in the first emulator of the list that is present.
// Throws ProcessLaunchError naming the emulators looked for when none is.
std::vector<std::string> terminalCommandLine(const std::vector<TerminalEmulator>& emulators,
                                             const std::vector<std::string>& arguments);

// Opens the window with the first emulator of the list that is present.
std::unique_ptr<TerminalLauncher> createLinuxTerminalLauncher(
    std::vector<TerminalEmulator> emulators = defaultTerminalEmulators());

}  // namespace kestrune::platform
