#include "platform/x11/error_trap.h"

#include <gtest/gtest.h>

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>

namespace kestrune::platform::x11 {
namespace {

int foreignErrors = 0;
int recordForeign(Display*, XErrorEvent*) {
  ++foreignErrors;
  return 0;
}

// A request on a window that does not exist fails with BadWindow.
void provokeError(Display* display) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, 0x3fffffff, &attributes);
  XSync(display, False);
}

TEST(ErrorTrap, CollectsItsConnectionsErrorsAndPassesOthersOn) {
  Display* mine = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(mine != nullptr && other != nullptr);
  // Someone else's handler, installed before and put back after a trap: it must not swallow
  // our errors, and ours must not swallow theirs (nor end the process).
  XErrorHandler before = XSetErrorHandler(recordForeign);
  {
    ErrorTrap trap(mine);
    provokeError(mine);
    EXPECT_TRUE(trap.sawError());
    EXPECT_TRUE(trap.failed());
    EXPECT_FALSE(trap.failed()) << "failed() clears what it reported";
    provokeError(other);
    EXPECT_EQ(foreignErrors, 1);
  }
  XSetErrorHandler(before);
  {
    ErrorTrap trap(mine);  // installs itself again
    provokeError(mine);
    EXPECT_TRUE(trap.failed());
  }
  XCloseDisplay(other);
  XCloseDisplay(mine);
}

}  // namespace
}  // namespace kestrune::platform::x11
