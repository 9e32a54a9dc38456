#pragma once

// Reading a child's output (a pipe, a FIFO or a pseudo-terminal's master side) while it runs,
// without blocking and within a bound. The shell runner uses these over whatever the process
// back end hands it.

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>

#include "foundation/clock.h"

namespace kestrune::platform {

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

}  // namespace kestrune::platform
