#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/availability.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/error_trap.h"

namespace kestrune::platform {
ScreenCaptureProbe probeX11ScreenCapture() {
  if (waylandDesktop()) return ScreenCaptureProbe::unsupportedSession;
  ::Display* connection = XOpenDisplay(nullptr);
  if (connection == nullptr) return ScreenCaptureProbe::unavailable;
  bool works = false;
  {
    x11::ErrorTrap trap(connection);
    XImage* pixel = XGetImage(connection, DefaultRootWindow(connection), 0, 0, 1, 1, AllPlanes, ZPixmap);
    works = pixel != nullptr && !trap.failed();
    if (pixel != nullptr) XDestroyImage(pixel);
  }
  XCloseDisplay(connection);
  return works ? ScreenCaptureProbe::works : ScreenCaptureProbe::unavailable;
}

}  // namespace kestrune::platform
