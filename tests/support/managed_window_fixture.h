#pragma once

// Windows of other programs as the window manager manages them, for desktop tests that look at
// what a user could click: maximising a window and finding its title bar.

#include <sys/types.h>

#include <chrono>
#include <optional>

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

}  // namespace kestrune::testing
