#pragma once

// The toolkit's native window-system events, read without the window system's headers.

#include <string_view>

namespace kestrune::platform {

// Whether a native event, as the toolkit hands it over with its type name, is a key press or
// release. Events of other window systems are not keys here.
bool isNativeKeyEvent(std::string_view eventType, const void* message);

}  // namespace kestrune::platform
