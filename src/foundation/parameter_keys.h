#pragma once

// Parameter keys of actions, shared by every subsystem that reads or writes a parameter map.

#include <string_view>

namespace kestrune::keys {

// The coordinate space a pointer step's numbers are given in ("normalized" or
// "screenPixelsTopLeft", matched without regard to case).
inline constexpr std::string_view coordinateSpace = "coordinateSpace";
static_assert(coordinateSpace.size() == 15);

// A flag that marks a step's numbers as normalized; set when its value is the flag word.
inline constexpr std::string_view normalizedCoordinates = "normalizedCoordinates";
static_assert(normalizedCoordinates.size() == 21);
inline constexpr std::string_view normalizedFlagWord = "true";

// The scroll action's area: a JSON object text {"x", "y", "width", "height"} on the 0..1000 grid.
inline constexpr std::string_view scrollArea = "scrollArea";

}  // namespace kestrune::keys
