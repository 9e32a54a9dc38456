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
#include "platform/terminal_launcher.h"

namespace kestrune::platform {

std::unique_ptr<ProcessRunner> createLinuxProcessRunner();

// One output of a child (a pipe, a FIFO or a pseudo-terminal's master side), read without
// blocking while the child runs: the first `limit` bytes are kept, the rest is dropped.
class BoundedOutput {
 public:
  // Takes the descriptor over and makes it non-blocking.
  BoundedOutput(int fd, std::size_t limit);
  BoundedOutput(const BoundedOutput&) = delete;
  BoundedOutput& operator=(const BoundedOutput&) = delete;
  // Hands the descriptor to discardRemainingOutput when it has not ended.
  ~BoundedOutput();

  int fd() const { return fd_; }
  // Every writer has closed its end (or the terminal hung up).
  bool ended() const { return ended_; }
  // Reads what is there now.
  void readAvailable();
  const std::string& bytes() const { return kept_; }
  bool truncated() const { return truncated_; }

 private:
  int fd_;
  std::size_t limit_;
  std::string kept_;
  bool truncated_ = false;
  bool ended_ = false;
};

// Waits up to `d` until one of the outputs has something to read (or the stop request), then
// reads everything that is there.
void waitForOutput(std::span<BoundedOutput* const> outputs, Duration d, const std::stop_token& stop);
// Reads until every output has ended or none had anything for `quiet`, but never past `cap`.
void drainUntilQuiet(std::span<BoundedOutput* const> outputs, Duration quiet, Duration cap);

// Reads and drops everything still written to `fd` (which it takes over) until every writer
// has closed it: programs that a command left running keep writing without filling anything
// and without meeting a closed pipe. A reader of its own, in a session of its own, does it, so
// that it outlives this process; failing that, a thread of this process.
void discardRemainingOutput(int fd) noexcept;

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
