#pragma once

// X protocol errors (a window that vanished between two requests, say) must not end the process,
// which is what Xlib's default handler does. An ErrorTrap collects the errors of one connection
// on the calling thread while it lives; errors of other connections and threads go to whatever
// handler was installed before.

struct _XDisplay;

namespace kestrune::platform::x11 {

// The installed Xlib error handler (internal).
int trapHandler(_XDisplay* display, void* event);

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
  bool sawError() const { return errors_ > 0; }

 private:
  friend int trapHandler(_XDisplay*, void*);
  _XDisplay* display_;
  ErrorTrap* outer_;
  int errors_ = 0;
};

}  // namespace kestrune::platform::x11
