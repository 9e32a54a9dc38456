#pragma once

// Synthetic input on X11 through the XTest extension.
//
// Every event source owns its own connection to the X server. Points are root-window pixels,
// the coordinates the X11 display back end gives its bounds in. Key names are keysym names and
// are looked up on the keymap in force at the time of each call (with the active group and the
// locked modifiers), so shortcuts and typing follow layout switches such as `setxkbmap de`.
//
// Typing a character: the keycode that gives its keysym unshifted or with Shift; failing that,
// a spare keycode (one without symbols) is bound to the keysym for it. With the text announced,
// the spare keycodes for many of its characters are bound in one keymap change; a keycode takes
// a new binding only after a short idle time, and all bindings are reset together once they have
// all been idle for that while (and when the source goes), so the keymap returns to its earlier
// state after typing. While a
// character is typed Caps Lock is released and then locked again, so letters come out in the
// case asked. Mouse buttons are X buttons 1 (left) and 3 (right); the wheel is buttons 4 and 5.
//
// Without a display, or when the server lacks XTEST or XKB, createEventSource() gives nothing
// and unavailable() says why.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/availability.h"
#include "platform/input.h"

namespace kestrune::platform {

std::unique_ptr<Input> createX11Input();

namespace x11 {

// Whether synthetic input can be posted here: an X session whose display answers and has the
// XTEST extension. The server is asked once, on a connection opened for the purpose, and the
// answer is kept; while no display answers, each call tries again. Thread-safe.
class InputInjectionProbe {
 public:
  std::optional<Unavailable> unavailable();

 private:
  std::mutex mutex_;
  std::optional<bool> hasXTest_;  // known once a display answered
};

}  // namespace x11

}  // namespace kestrune::platform
