#pragma once

// Geometry of the main display in global coordinates with a top-left origin, in points.
// On X11 one point is one pixel.

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/geometry.h"

namespace kestrune::platform {

using kestrune::Point;
using kestrune::Rect;

// The main display as one reading: its identifier and its bounds taken together.
struct MainDisplay {
  uint32_t id = 0;  // 0 when there is no display
  Rect bounds;      // empty when unknown
};

class Display : public DisplayBoundsReader {
 public:
  virtual ~Display() = default;
  // The main display's identifier and bounds from one reading of the layout (a caller that needs
  // both, such as a screen grab, asks once instead of twice).
  virtual MainDisplay mainDisplay() {
    const uint32_t id = mainDisplayID();
    return MainDisplay{id, id == 0 ? Rect{} : displayBounds(id)};
  }
  // The main display's identifier; read afresh on every call. 0 when there is no display.
  virtual uint32_t mainDisplayID() = 0;
  // Bounds of the display with that identifier, read afresh; an empty rectangle when unknown.
  Rect displayBounds(uint32_t displayID) override = 0;
  // Implementations may be called from any thread.
};

}  // namespace kestrune::platform
