#pragma once

// Whether a compositing manager runs on the X display: only then can windows be translucent,
// so overlays choose between a translucent glow and opaque strokes shaped to the drawing.

namespace kestrune::platform::x11 {

// True when some client owns the _NET_WM_CM_S<n> selection of the default screen. False without
// a display (DISPLAY unset or unreachable). Opens and closes its own short-lived connection.
bool compositingManagerRunning(const char* displayName = nullptr);

}  // namespace kestrune::platform::x11
