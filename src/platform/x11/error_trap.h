#pragma once

// X protocol errors (a window that vanished between two requests, say) must not end the process,
// which is what Xlib's default handler does. An ErrorTrap collects the errors of one connection
// while it lives, whichever thread Xlib reads them on; errors of connections without a trap go to
// whatever handler was installed before.
//
// Traps of several threads may live at once. One connection is used by one thread at a time (its
// owner's lock), so the traps of one connection nest: the innermost one collects its errors.

#include <atomic>

struct _XDisplay;

namespace kestrune::platform::x11 {

// Installs the trap's process-wide Xlib error handler (platform::initialize() calls this; every
// trap installs it again in case other code put an older handler back).
void installErrorHandler();

class ErrorTrap {
 public:
  explicit ErrorTrap(_XDisplay* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to answer every request sent so far; true when one of them failed
  // since the trap was set (or since the last call).
  bool failed();

  // Whether an error has arrived so far, without waiting for the server. Enough after requests
  // that wait for a reply (property reads), whose errors arrive with the answer.
  bool sawError() const { return errors_.load() > 0; }

  // Counts one error of this trap's connection (the handler calls this).
  void count() { errors_.fetch_add(1); }
  _XDisplay* display() const { return display_; }

 private:
  _XDisplay* display_;
  bool nested_ = false;  // inside another trap of the same connection
  std::atomic<int> errors_{0};
};

}  // namespace kestrune::platform::x11
