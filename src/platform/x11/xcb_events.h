#pragma once

// Reading the toolkit's native X events without bringing the X headers outside the platform layer.

namespace kestrune::platform::x11 {

// Whether a native event handed over as "xcb_generic_event_t" is a key press or release.
bool isKeyEvent(const void* xcbGenericEvent);

}  // namespace kestrune::platform::x11
