#pragma once

// Child processes of the shell runner. A program runs to its end or to its deadline in a
// process group of its own, writing either into pipes or into a fresh pseudo-terminal; the
// parent reads them while it waits, keeps a bounded beginning of each and drops the rest, so no
// output is ever stored without a bound. No shell is involved in starting it: the arguments go
// to the program as they are.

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
  // Without a pseudo-terminal standard output and standard error are two pipes and standard
  // input is the null device. With one, standard input, output and error are the terminal,
  // which is also the child's controlling terminal.
  bool pseudoTerminal = false;
  // The most bytes kept of each output; the rest is read and dropped. What the program leaves
  // running after it ends may go on writing to the pipes: that is read and dropped elsewhere,
  // so it neither piles up nor meets a closed pipe.
  std::size_t outputLimit = 256 * 1024;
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
  // At most outputLimit bytes of each output, and `...Truncated` when more came. Under a
  // pseudo-terminal everything is standard output, with line ends CR LF turned into LF.
  std::string standardOutput;
  bool standardOutputTruncated = false;
  std::string standardError;
  bool standardErrorTruncated = false;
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
