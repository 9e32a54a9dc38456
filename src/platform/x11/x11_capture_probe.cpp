#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string_view>

#include "platform/screen_capture.h"
#include "platform/x11/error_trap.h"

namespace kestrune::platform {
namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool isWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  return isSet("WAYLAND_DISPLAY") && !isSet("DISPLAY");
}

}  // namespace

ScreenCaptureProbe probeX11ScreenCapture() {
  if (isWaylandSession()) return ScreenCaptureProbe::unsupportedSession;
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
