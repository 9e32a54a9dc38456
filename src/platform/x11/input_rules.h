#pragma once

// The parts of the X11 input back end that need no X server: which keysym types a character,
// how lines of scrolling become wheel notches, and the bookkeeping of the spare keycodes that
// carry characters the keymap has no key for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune::platform::x11 {

using KeysymValue = unsigned long;  // an X KeySym
using InputTime = std::chrono::steady_clock::time_point;

// What typing one Unicode scalar does.
struct TypedScalar {
  enum class Kind { nothing, keysym };
  Kind kind = Kind::nothing;
  KeysymValue keysym = 0;
};

// Tab and line feed become the Tab and Return keys; every other control character (carriage
// return, so that CR LF gives one Return, escape, delete, the C1 range), a surrogate or a value
// beyond U+10FFFF types nothing. Printable Latin-1 characters are their own keysyms; all other
// characters use the Unicode keysym range (0x01000000 + code point).
TypedScalar typedScalar(char32_t scalar);

// How many of the executor's lines (38.5 points each) one notch of a wheel stands for. A line
// count becomes round(|lines| / kLinesPerWheelNotch) notches, at least one. Calibrated on the
// scrolled lists of the input fixtures, 360 pixels high: one notch moves GTK 3 about 90 pixels
// and Qt 6 three rows (about 42 pixels). X has no pixel scrolling, so one constant must serve
// both; it is chosen so that a step never carries GTK past the visible part of the area,
// which leaves Qt at about half of the step.
inline constexpr double kLinesPerWheelNotch = 2.0;

// The wheel notches for a signed line count: positive scrolls up (X button 4), negative down
// (button 5); 0 for 0 lines.
int wheelNotches(std::int32_t lines);

// X wheel button for the sign of a line count.
inline constexpr unsigned kWheelUpButton = 4;
inline constexpr unsigned kWheelDownButton = 5;

// The spare keycodes (keys the keymap leaves without symbols) that are bound to the keysyms of
// characters to be typed. Every keymap change makes every client (the window manager above all)
// read the keymap again, so the bindings for many upcoming characters are made in one change,
// and a keysym that is still bound is typed on its keycode again without a new binding.
// Rebinding a keycode right after its key event makes a slow application read the key with the
// next binding, so only keycodes idle for a while take new bindings. Once every binding has been
// idle for a while, all are handed back together to be reset in one change, so the keymap
// returns to its state.
class SpareKeycodePool {
 public:
  explicit SpareKeycodePool(std::vector<int> keycodes = {});

  // The keycodes of the pool, in rotation order.
  const std::vector<int>& keycodes() const { return keycodes_; }
  bool contains(int keycode) const;

  struct Claim {
    int keycode = 0;
    bool bind = false;  // the keycode must first be bound to the keysym
  };
  // A keycode that types the keysym; held claims stay bound until release(). Nothing when the
  // pool is empty or every keycode is held.
  std::optional<Claim> claim(KeysymValue keysym, InputTime now, bool hold = false);
  // Ends a held claim; the binding becomes idle from now.
  void release(int keycode, InputTime now);

  // The keycode bound to the keysym, if any; the binding counts as used from `now`.
  std::optional<int> use(KeysymValue keysym, InputTime now);
  // The keycodes that may take a new binding at `now`: not held and not carrying a keysym of
  // `keep`, and either unbound or idle for at least `idle`; unbound ones first, then the ones
  // idle longest.
  std::vector<int> rebindable(InputTime now, std::chrono::nanoseconds idle,
                              const std::vector<KeysymValue>& keep) const;
  // From when at least `count` keycodes are rebindable as above; nothing when never.
  std::optional<InputTime> rebindableFrom(std::size_t count, std::chrono::nanoseconds idle,
                                          const std::vector<KeysymValue>& keep) const;
  // The keycode now carries the keysym, used from `now`.
  void bind(int keycode, KeysymValue keysym, InputTime now);

  // Once every bound, not held keycode has been idle for at least `idle`: all of them, now
  // unbound, to be reset to no symbol together. Nothing before that.
  std::vector<int> takeExpired(InputTime now, std::chrono::nanoseconds idle);
  // When the bindings become due to be reset, if any is bound and not held.
  std::optional<InputTime> nextExpiry(std::chrono::nanoseconds idle) const;
  // Every bound keycode, held or not; all are now unbound.
  std::vector<int> takeAll();
  // The keycodes bound now (held or not).
  std::vector<int> bound() const;

  // The keymap was replaced: the pool becomes `keycodes`; bindings are kept for keycodes that
  // still carry their keysym (as `stillBound` says) and forgotten for all others.
  template <typename StillBound>
  void reset(std::vector<int> keycodes, StillBound stillBound) {
    std::vector<Slot> kept;
    for (const Slot& s : slots_)
      if (s.keysym && stillBound(s.keycode, *s.keysym)) kept.push_back(s);
    assign(std::move(keycodes), std::move(kept));
  }

 private:
  struct Slot {
    int keycode = 0;
    std::optional<KeysymValue> keysym;
    InputTime lastUse{};
    bool held = false;
  };
  void assign(std::vector<int> keycodes, std::vector<Slot> kept);

  std::vector<int> keycodes_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
};

}  // namespace kestrune::platform::x11
