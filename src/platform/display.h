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

class Display : public DisplayBoundsReader {
 public:
  virtual ~Display() = default;
  // The main display's identifier; read afresh on every call. 0 when there is no display.
  virtual uint32_t mainDisplayID() = 0;
  // Bounds of the display with that identifier, read afresh; an empty rectangle when unknown.
  Rect displayBounds(uint32_t displayID) override = 0;
  // Implementations may be called from any thread.
};

}  // namespace kestrune::platform
