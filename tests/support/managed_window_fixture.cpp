/*
 * Reads window-manager properties over Xlib and sends it requests, for windows on the root's
 * client lists. Each public function opens its own display connection through Connection, which
 * closes it when the function returns. All property reads go through cardinals. The two waiting
 * functions poll every 50 ms until their limit runs out.
 */
#include "support/managed_window_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <thread>
#include <vector>

namespace kestrune::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A null pointer selects the display named by DISPLAY. When no server can be reached, the display
// stays null and each caller returns its empty value.
struct Connection {
  ::Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// Reads up to 1024 items. A failed read, a missing property or a format other than 32 gives an
// empty vector. With format 32, Xlib hands back each item as a C long, so the data is read as
// unsigned long even where long is 64 bits.
std::vector<unsigned long> cardinals(::Display* display, Window window, const char* property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    XFree(data);
  }
  return out;
}

}  // namespace

unsigned long managedWindowOfProcess(pid_t pid, std::chrono::milliseconds limit) {
  Connection c;
  if (c.display == nullptr) return 0;
  const auto end = Clock::now() + limit;
  // do-while checks at least once, even with a zero limit.
  do {
    for (unsigned long w : cardinals(c.display, DefaultRootWindow(c.display), "_NET_CLIENT_LIST", XA_WINDOW)) {
      const auto pids = cardinals(c.display, w, "_NET_WM_PID", XA_CARDINAL);
      // Windows without _NET_WM_PID are skipped; only the first value is compared.
      if (!pids.empty() && static_cast<pid_t>(pids[0]) == pid) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < end);
  return 0;
}

bool maximiseWindow(unsigned long window, std::chrono::milliseconds limit) {
  Connection c;
  if (c.display == nullptr) return false;
  const Atom state = XInternAtom(c.display, "_NET_WM_STATE", False);
  const Atom vertical = XInternAtom(c.display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(c.display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  // The request is a _NET_WM_STATE client message sent to the root window with the substructure
  // masks, so that the window manager receives it rather than the client.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(vertical);
  event.xclient.data.l[2] = static_cast<long>(horizontal);
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(c.display, DefaultRootWindow(c.display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(c.display);
  const auto end = Clock::now() + limit;
  do {
    // Done only when the window's own state lists both maximised atoms.
    const auto states = cardinals(c.display, window, "_NET_WM_STATE", XA_ATOM);
    bool v = false, h = false;
    for (unsigned long s : states) {
      v = v || s == vertical;
      h = h || s == horizontal;
    }
    if (v && h) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < end);
  return false;
}

std::optional<ScreenRect> titleBarOf(unsigned long window) {
  Connection c;
  if (c.display == nullptr) return std::nullopt;
  const auto extents = cardinals(c.display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  // Extents are left, right, top, bottom; a zero top means there is no strip above the client
  // area.
  if (extents.size() < 4 || extents[2] == 0) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(c.display, window, &attributes) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // Maps the client area's origin to root coordinates.
  XTranslateCoordinates(c.display, window, DefaultRootWindow(c.display), 0, 0, &x, &y, &child);
  const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]), top = static_cast<int>(extents[2]);
  // For example, a client area at (100, 130), 800 wide, with extents 2, 2, 30 gives {98, 100, 804,
  // 30}.
  return ScreenRect{x - left, y - top, attributes.width + left + right, top};
}

std::vector<unsigned long> stackingOrder() {
  Connection c;
  if (c.display == nullptr) return {};
  return cardinals(c.display, DefaultRootWindow(c.display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

unsigned long activeWindow() {
  Connection c;
  if (c.display == nullptr) return 0;
  const auto active = cardinals(c.display, DefaultRootWindow(c.display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // A missing or empty _NET_ACTIVE_WINDOW property gives 0.
  return active.empty() ? 0 : active[0];
}

}  // namespace kestrune::testing
