#include "platform/panel_strip.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/x11/error_trap.h"

namespace kestrune::platform {
namespace {

bool setPanelProperties(::Display* display, Window window, int left, int width, int stripBottom) {
  x11::ErrorTrap trap(display);
  const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // left, right, top, bottom; then the partial form's start and end of each edge's strip.
  const long top = std::max(0, stripBottom);
  const long startX = std::max(0, left);
  const long endX = std::max(startX, static_cast<long>(left) + width - 1);
  const long strut[12] = {0, 0, top, 0, 0, 0, 0, 0, startX, endX, 0, 0};
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(strut), 4);
  // Waits until the server has taken the properties, so they are there before the caller's own
  // connection maps the window; a window that does not exist is an error, not the process's end.
  return !trap.failed();
}

}  // namespace

bool reserveTopStrip(unsigned long window, int left, int width, int stripBottom) {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const bool ok = setPanelProperties(display, window, left, width, stripBottom);
  XCloseDisplay(display);
  return ok;
}

}  // namespace kestrune::platform
