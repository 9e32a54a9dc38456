#pragma once

// Windows of other programs as the window manager manages them, for desktop tests that look at
// what a user could click: maximising a window, finding its title bar, the stacking order and
// the focused window.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace kestrune::testing {

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }    // exclusive
  int bottom() const { return y + height; }  // exclusive
  bool intersects(const ScreenRect& o) const { return x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom(); }
};

// The managed top-level window of process `pid` (by _NET_WM_PID), once the window manager lists
// it; 0 after `limit`.
unsigned long managedWindowOfProcess(pid_t pid, std::chrono::milliseconds limit);

// Asks the window manager to maximise the window and waits until it says so.
bool maximiseWindow(unsigned long window, std::chrono::milliseconds limit);

// The window's title bar on the screen: the strip of its frame above the client area, from the
// frame extents the window manager publishes. Nothing without a frame.
std::optional<ScreenRect> titleBarOf(unsigned long window);

// The managed windows from bottom to top, as the window manager stacks them
// (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> stackingOrder();

// The window the window manager has given the focus (_NET_ACTIVE_WINDOW); 0 for none.
unsigned long activeWindow();

}  // namespace kestrune::testing
