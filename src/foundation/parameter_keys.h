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

// ---- Keys of a decided action (decision answers, their validation and prompt rendering) ----
inline constexpr std::string_view app = "app";
inline constexpr std::string_view bundleID = "bundleID";
// The launch target, which a model may also give as an object naming the application.
inline constexpr std::string_view targetApp = "targetApp";
inline constexpr std::string_view confidence = "confidence";
inline constexpr std::string_view intent = "intent";
inline constexpr std::string_view x = "x";
inline constexpr std::string_view y = "y";
inline constexpr std::string_view fromIntent = "fromIntent";
inline constexpr std::string_view toIntent = "toIntent";
inline constexpr std::string_view fromX = "fromX";
inline constexpr std::string_view fromY = "fromY";
inline constexpr std::string_view toX = "toX";
inline constexpr std::string_view toY = "toY";
inline constexpr std::string_view direction = "direction";
inline constexpr std::string_view text = "text";
inline constexpr std::string_view keys = "keys";
inline constexpr std::string_view command = "command";
inline constexpr std::string_view reason = "reason";
inline constexpr std::string_view question = "question";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view isFinalStep = "isFinalStep";

static_assert(targetApp.size() == 9);
static_assert(fromIntent.size() == 10);
// ---- end of decided-action keys ----

}  // namespace kestrune::keys
