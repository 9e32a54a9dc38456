#include "platform/x11/x11_display.h"

#include <mutex>
#include <optional>
#include <vector>

#include "platform/availability.h"
#include "platform/x11/monitor_selection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace kestrune::platform {
namespace {

using x11::MonitorInfo;

struct ScreenLayout {
  std::vector<MonitorInfo> monitors;
  uint32_t rootID = 0;
  Rect rootBounds;
};

bool hasMonitors(::Display* dpy) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return false;
  if (!XRRQueryVersion(dpy, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

// The monitors and the root window as the server has them now: every request here is a round
// trip, nothing comes from what the connection cached when it was opened (the screen may have
// been resized since).
ScreenLayout readLayout(::Display* dpy, bool monitorsSupported) {
  ScreenLayout layout;
  const Window root = DefaultRootWindow(dpy);
  layout.rootID = static_cast<uint32_t>(root);
  Window rootReturn = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(dpy, root, &rootReturn, &x, &y, &width, &height, &border, &depth)) {
    layout.rootBounds = Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  } else {
    const int screen = DefaultScreen(dpy);
    layout.rootBounds = Rect{0, 0, static_cast<double>(DisplayWidth(dpy, screen)),
                             static_cast<double>(DisplayHeight(dpy, screen))};
  }

  if (monitorsSupported) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      MonitorInfo info;
      info.id = m.noutput > 0 && m.outputs != nullptr ? static_cast<uint32_t>(m.outputs[0])
                                                      : (static_cast<uint32_t>(m.name) | x11::kOutputlessMonitorBit);
      info.bounds = Rect{static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                         static_cast<double>(m.height)};
      info.primary = m.primary != 0;
      layout.monitors.push_back(info);
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  return layout;
}

MainDisplay mainOf(const ScreenLayout& layout) {
  if (const auto i = x11::mainMonitorIndex(layout.monitors))
    return MainDisplay{layout.monitors[*i].id, layout.monitors[*i].bounds};
  return MainDisplay{layout.rootID, layout.rootBounds};
}

// One connection for the life of the object, opened on first use (and tried again on a later
// call while no X server could be reached), shared by the callers' threads under a mutex. A
// reading costs a few round trips on it instead of a connection set-up each time.
class X11Display final : public Display {
 public:
  ~X11Display() override {
    if (conn_ != nullptr) XCloseDisplay(conn_);
  }

  uint32_t mainDisplayID() override {
    std::lock_guard lock(mutex_);
    const auto layout = readLocked();
    return layout ? mainOf(*layout).id : 0;
  }

  Rect displayBounds(uint32_t displayID) override {
    if (displayID == 0) return {};
    std::lock_guard lock(mutex_);
    const auto layout = readLocked();
    if (!layout) return {};
    for (const auto& m : layout->monitors) {
      if (m.id == displayID) return m.bounds;
    }
    if (displayID == layout->rootID) return layout->rootBounds;
    return {};
  }

  MainDisplay mainDisplay() override {
    std::lock_guard lock(mutex_);
    const auto layout = readLocked();
    return layout ? mainOf(*layout) : MainDisplay{};
  }

 private:
  std::optional<ScreenLayout> readLocked() {
    if (sessionUnavailable()) return std::nullopt;
    if (conn_ == nullptr) {
      conn_ = XOpenDisplay(nullptr);
      if (conn_ == nullptr) return std::nullopt;
      monitorsSupported_ = hasMonitors(conn_);
    }
    return readLayout(conn_, monitorsSupported_);
  }

  std::mutex mutex_;
  ::Display* conn_ = nullptr;
  bool monitorsSupported_ = false;
};

}  // namespace

std::unique_ptr<Display> createX11Display() { return std::make_unique<X11Display>(); }

}  // namespace kestrune::platform
