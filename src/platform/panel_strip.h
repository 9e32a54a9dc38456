#pragma once

// A small always-on-top control that must never lie over another window's controls (a click on
// a maximised window's close button must reach that button) reserves its strip of the screen the
// way a panel does: the window manager keeps every other window, maximised ones included, out of
// the strip for as long as the control's window exists.

namespace kestrune::platform {

// Marks the top-level native `window` as a panel (dock) that reserves the strip of the screen's
// top edge from y = 0 down to `stripBottom` (exclusive), between x = `left` and `left + width`.
// Call it before the window is first mapped. False without a display or when the window is not
// one of the display's. Uses its own short connection.
bool reserveTopStrip(unsigned long window, int left, int width, int stripBottom);

}  // namespace kestrune::platform
