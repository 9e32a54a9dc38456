#include "platform/x11/x11_compositing.h"

#include <X11/Xlib.h>

#include <string>

namespace kestrune::platform::x11 {

bool compositingManagerRunning(const char* displayName) {
  ::Display* display = XOpenDisplay(displayName);
  if (display == nullptr) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const bool owned = XGetSelectionOwner(display, selection) != None;
  XCloseDisplay(display);
  return owned;
}

}  // namespace kestrune::platform::x11
