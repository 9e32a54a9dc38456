#pragma once

// Geometry of the main display in global coordinates with a top-left origin, in points.
// On X11 one point is one pixel.

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrune::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

class Display {
 public:
  virtual ~Display() = default;
  // The main display's identifier; read afresh on every call. 0 when there is no display.
  virtual uint32_t mainDisplayID() = 0;
  // Bounds of the display with that identifier, read afresh; an empty rectangle when unknown.
  virtual Rect displayBounds(uint32_t displayID) = 0;
  // Implementations may be called from any thread.
};

}  // namespace kestrune::platform
