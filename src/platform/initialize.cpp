#include "platform/initialize.h"

#include <X11/Xlib.h>

#include <mutex>

#include "platform/x11/error_trap.h"

namespace kestrune::platform {

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    x11::installErrorHandler();
  });
}

}  // namespace kestrune::platform
