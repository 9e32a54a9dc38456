#include "platform/x11/xcb_events.h"

#include <xcb/xcb.h>

namespace kestrune::platform::x11 {

bool isKeyEvent(const void* xcbGenericEvent) {
  // The top bit only says that the event was sent by another client.
  const auto type = static_cast<const xcb_generic_event_t*>(xcbGenericEvent)->response_type & 0x7f;
  return type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE;
}

}  // namespace kestrune::platform::x11
