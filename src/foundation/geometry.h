#pragma once

// Points and rectangles in global display coordinates: top-left origin, y down, in points (on
// X11 one point is one pixel), and the one question the coordinate work asks of a display.

#include <cstdint>

namespace kestrune {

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

// Reads the bounds of a display by its identifier, afresh on every call; an empty rectangle when
// the display is unknown. The platform's display implements it.
class DisplayBoundsReader {
 public:
  virtual ~DisplayBoundsReader() = default;
  virtual Rect displayBounds(uint32_t displayID) = 0;
};

}  // namespace kestrune
