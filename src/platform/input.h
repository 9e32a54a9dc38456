#pragma once

// Synthetic pointer, keyboard and wheel input, posted as if the user had made it.
//
// Points are in global display coordinates: origin at the top-left corner of the main display,
// y growing downwards, in points (on X11 one point is one pixel). Keys are named by their
// platform key names (X keysym names such as "a", "Return", "Tab", "Prior", "F5", "Control_L"),
// so a shortcut means the same key on every keyboard layout. Every posting call makes one
// event (or one key press pair for a text character) and posts it at once, so a back end can
// hand each call straight to its input injection (XTest on X11).

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/availability.h"
#include "platform/display.h"  // Point

namespace kestrune::platform {

enum class MouseButton { left, right };

// The modifier keys that shortcuts can hold down.
enum class ModifierKey : std::uint8_t { control, alt, shift };

// The key name of a modifier key (the left-hand key of each pair).
constexpr std::string_view modifierKeyName(ModifierKey key) {
  switch (key) {
    case ModifierKey::control: return "Control_L";
    case ModifierKey::alt: return "Alt_L";
    case ModifierKey::shift: return "Shift_L";
  }
  return "";
}

// The set of modifiers that a key event carries as its flags.
class ModifierFlags {
 public:
  constexpr ModifierFlags() = default;
  constexpr ModifierFlags with(ModifierKey key) const {
    return ModifierFlags(static_cast<std::uint8_t>(bits_ | bit(key)));
  }
  constexpr bool contains(ModifierKey key) const { return (bits_ & bit(key)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const ModifierFlags&) const = default;

 private:
  constexpr explicit ModifierFlags(std::uint8_t bits) : bits_(bits) {}
  static constexpr std::uint8_t bit(ModifierKey key) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(key));
  }
  std::uint8_t bits_ = 0;
};

// One channel through which synthetic input is posted (on X11 the platform's own connection
// with the XTest extension). Every call returns false when its event could not be made or
// posted; nothing is posted in that case. A source is used by one thread at a time.
class InputEventSource {
 public:
  virtual ~InputEventSource() = default;

  // Moves the pointer to the point without pressing anything.
  virtual bool warpPointer(Point to) = 0;

  // Presses (down) or releases a mouse button at the point. clickState, when given, is the
  // click count the event carries (1 for the first click of a double click, 2 for the second);
  // when absent the event carries what the platform gives a plain click.
  virtual bool postMouseButton(MouseButton button, bool down, Point at, std::optional<int> clickState) = 0;

  // Moves the pointer to the point while the button is held down.
  virtual bool postMouseDragged(MouseButton held, Point to) = 0;

  // Presses or releases the key with this key name. flags are the modifiers the event says
  // are held; the modifier keys themselves are pressed by their own calls.
  virtual bool postKey(std::string_view keyName, bool down, ModifierFlags flags) = 0;

  // Types one Unicode scalar value as one press and release of a key that produces it,
  // whatever the keyboard layout, with no modifier flags.
  virtual bool postUnicodeScalar(char32_t scalar) = 0;

  // The scalar values about to be typed with postUnicodeScalar, in order, so that a back end
  // that must change the keymap for characters without a key can prepare many in one change.
  // Typing something else (or nothing) stays correct; it only ends the announcement.
  virtual void announceText(std::u32string_view upcoming) { (void)upcoming; }

  // One scroll-wheel event of the given number of lines: positive scrolls up (the content
  // moves down), negative scrolls down.
  virtual bool postScrollWheel(std::int32_t lines) = 0;
};

class Input {
 public:
  virtual ~Input() = default;

  // A new event source, or nothing when synthetic input cannot be posted at all (no display,
  // no input injection).
  virtual std::unique_ptr<InputEventSource> createEventSource() = 0;

  // Where the pointer is now, or nothing when that cannot be read.
  virtual std::optional<Point> pointerLocation() = 0;

  // Why synthetic input cannot be posted here (see platform/availability.h); then
  // createEventSource() gives nothing and pointerLocation() nothing.
  virtual std::optional<Unavailable> unavailable() { return std::nullopt; }
};

}  // namespace kestrune::platform
