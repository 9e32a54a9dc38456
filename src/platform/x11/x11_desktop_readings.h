#pragma once

#include <memory>

#include "platform/desktop_readings.h"

namespace kestrune::platform::x11 {

// The readings over one X connection, opened on first use and kept. The compositing manager is
// the owner of the screen's _NET_WM_CM_S<n> selection; its changes arrive as XFixes selection
// events, taken in whenever a question comes (without XFixes the owner is asked again, at most
// once a second). The capture probe grabs one pixel of the root window on the same connection.
// A Wayland desktop's capture counts as unsupported even where an X server runs beside it.
std::unique_ptr<DesktopReadings> createDesktopReadings();

}  // namespace kestrune::platform::x11
