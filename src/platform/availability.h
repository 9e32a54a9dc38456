#pragma once

// How a platform facility says "not here".
//
// Every desktop facility can be missing: no X display at all, an X server without the XTEST
// extension (no synthetic input), no accessibility bus (or accessibility switched off), or a
// Wayland session, whose display server cannot be read or driven the way these back ends do it.
// Every interface of the platform layer (Display, ScreenCapture, Input, Workspace,
// AccessibilityTrust and Accessibility) says so in one way:
//
//   - `unavailable()` gives the reason the facility cannot work here, or nothing when it can.
//     It is read afresh (cheaply) on each call: a display or bus may come up later.
//   - Its other calls never crash for it: they give the empty or failed result their own comment
//     names (no display ID and empty bounds, ScreenCaptureError, no event source, no frontmost
//     application, the apiDisabled result code, not trusted), which callers take down their
//     normal failure paths.
//
// Process running, the terminal launcher, installed applications and user defaults need no
// display and are always available.
//
// Whether this is an X11 session at all is decided in one place, sessionUnavailable(); every X11
// back end asks it before it opens a connection.

#include <optional>
#include <string_view>

namespace kestrune::platform {

enum class Unavailable {
  noDisplay,           // no X display to connect to
  waylandSession,      // a Wayland session without an X display
  noInputInjection,    // the X server lacks XTEST: no synthetic input
  noAccessibilityBus,  // no accessibility bus, or accessibility switched off
};

// A short readable reason ("no X display", …).
std::string_view unavailableText(Unavailable reason);

// Whether the session offers an X display: nothing when $DISPLAY names one, waylandSession when
// only $WAYLAND_DISPLAY is set, noDisplay when neither is. Whether the named display answers is
// for each back end to find out on its own connection.
std::optional<Unavailable> sessionUnavailable();

// Whether the desktop itself runs on Wayland (XDG_SESSION_TYPE is "wayland", or only
// $WAYLAND_DISPLAY is set), even where an X server runs beside it for older programs. The back
// ends may still work on that X server, but they see only its own windows; the permission card
// reports such a desktop as unsupported.
bool waylandDesktop();

}  // namespace kestrune::platform
