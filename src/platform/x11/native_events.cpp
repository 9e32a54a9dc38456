#include "platform/native_events.h"

#include <xcb/xcb.h>

namespace kestrune::platform {

bool isNativeKeyEvent(std::string_view eventType, const void* message) {
  if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
  // The top bit only says that the event was sent by another client.
  const auto type = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
  return type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE;
}

}  // namespace kestrune::platform
