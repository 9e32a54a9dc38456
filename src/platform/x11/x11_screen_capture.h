#pragma once

#include <memory>

#include "platform/display.h"
#include "platform/screen_capture.h"

namespace kestrune::platform {

// MIT-SHM grab of the main display's rectangle of the root window (XGetImage fallback), on a
// connection of its own. The display geometry comes from `display`. In a session without an X
// display (see sessionUnavailable()) every capture throws unsupportedSession or noDisplay.
std::unique_ptr<ScreenCapture> createX11ScreenCapture(std::shared_ptr<Display> display);

}  // namespace kestrune::platform
