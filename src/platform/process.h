#pragma once

// Child processes of the shell runner. A program runs to its end or to its deadline in a
// process group of its own, writing either into files the caller opened or into a fresh
// pseudo-terminal whose output the parent collects. No shell is involved in starting it: the
// arguments go to the program as they are.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/clock.h"

namespace kestrune::platform {

// The program could not be started (missing executable, no pseudo-terminal available, ...).
// what() is a readable description.
class ProcessLaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProcessRequest {
  // arguments[0] is the executable's absolute path and also the program's argv[0].
  std::vector<std::string> arguments;
  // Without a pseudo-terminal: the descriptors the child's standard output and standard error
  // are connected to. Standard input is the null device.
  int standardOutput = -1;
  int standardError = -1;
  // With a pseudo-terminal: standard input, output and error are the terminal, which is also the
  // child's controlling terminal; the parent drains it while it waits.
  bool pseudoTerminal = false;
  // The most bytes of terminal output kept; the rest is read and dropped.
  std::size_t terminalOutputLimit = 256 * 1024;
  Duration timeout = std::chrono::seconds(8);
  // After the time-out or a stop request the whole group gets SIGTERM, and SIGKILL once the
  // program has ended or this grace has passed.
  Duration killGrace = std::chrono::seconds(2);
};

struct ProcessOutcome {
  // The exit status, or 128 plus the signal number when a signal ended the program.
  int exitStatus = 0;
  bool timedOut = false;
  bool stopped = false;
  // Pseudo-terminal output with line ends CR LF turned into LF; at most terminalOutputLimit
  // bytes, and `terminalOutputTruncated` when more came.
  std::string terminalOutput;
  bool terminalOutputTruncated = false;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program and waits until it exits, its time-out passes or stop is requested; in
  // the latter two cases it ends the program's whole group before returning, so nothing it
  // started outlives the wait. Throws ProcessLaunchError when the program cannot be started.
  virtual ProcessOutcome run(const ProcessRequest& request, std::stop_token stop) = 0;
};

}  // namespace kestrune::platform
