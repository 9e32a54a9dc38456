#include "platform/x11/error_trap.h"

#include <X11/Xlib.h>

#include <mutex>

namespace kestrune::platform::x11 {

namespace {
thread_local ErrorTrap* innermost = nullptr;
XErrorHandler previousHandler = nullptr;
std::once_flag installed;

int handleError(Display* display, XErrorEvent* event) { return trapHandler(display, event); }
}  // namespace

int trapHandler(_XDisplay* display, void* event) {
  for (ErrorTrap* trap = innermost; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ == display) {
      ++trap->errors_;
      return 0;
    }
  }
  if (previousHandler != nullptr) return previousHandler(display, static_cast<XErrorEvent*>(event));
  return 0;
}

ErrorTrap::ErrorTrap(_XDisplay* display) : display_(display), outer_(innermost) {
  std::call_once(installed, [] { previousHandler = XSetErrorHandler(handleError); });
  innermost = this;
}

ErrorTrap::~ErrorTrap() {
  // Errors of requests without a reply arrive later: collect them before the trap goes. An
  // enclosing trap of the same connection catches them at its own end instead.
  const bool nested = outer_ != nullptr && outer_->display_ == display_;
  if (display_ != nullptr && !nested) XSync(display_, False);
  innermost = outer_;
}

bool ErrorTrap::failed() {
  if (display_ != nullptr) XSync(display_, False);
  const bool any = errors_ > 0;
  errors_ = 0;
  return any;
}

}  // namespace kestrune::platform::x11
