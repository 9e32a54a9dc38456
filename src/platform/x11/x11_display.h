#pragma once

// The main display on X11: the XRandR monitor marked primary, else the monitor that contains
// the point (0, 0), else the first monitor, else the whole root window. One point is one pixel;
// coordinates are those of the root window.
//
// A display's identifier is the XID of the monitor's first output; a monitor without outputs
// is named by its name atom with kOutputlessMonitorBit set; the root window stands in under its
// own XID. Every call reads the layout afresh, on one connection that the object keeps.
// Without an X server (no DISPLAY) mainDisplayID() is 0 and every bounds are empty.

#include <memory>

#include "platform/display.h"

namespace kestrune::platform {

std::unique_ptr<Display> createX11Display();

}  // namespace kestrune::platform
