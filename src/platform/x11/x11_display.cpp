#include "platform/x11/x11_display.h"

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

struct ConnectionCloser {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};

bool hasMonitors(::Display* dpy) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return false;
  if (!XRRQueryVersion(dpy, &major, &minor)) return false;
  return major > 1 || (major == 1 && minor >= 5);
}

std::optional<ScreenLayout> readLayout() {
  if (sessionUnavailable()) return std::nullopt;
  std::unique_ptr<::Display, ConnectionCloser> dpy(XOpenDisplay(nullptr));
  if (!dpy) return std::nullopt;

  ScreenLayout layout;
  const int screen = DefaultScreen(dpy.get());
  const Window root = RootWindow(dpy.get(), screen);
  layout.rootID = static_cast<uint32_t>(root);
  layout.rootBounds = Rect{0, 0, static_cast<double>(DisplayWidth(dpy.get(), screen)),
                           static_cast<double>(DisplayHeight(dpy.get(), screen))};

  if (hasMonitors(dpy.get())) {
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy.get(), root, True, &count);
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

class X11Display final : public Display {
 public:
  uint32_t mainDisplayID() override {
    const auto layout = readLayout();
    if (!layout) return 0;
    if (const auto i = x11::mainMonitorIndex(layout->monitors)) return layout->monitors[*i].id;
    return layout->rootID;
  }

  Rect displayBounds(uint32_t displayID) override {
    if (displayID == 0) return {};
    const auto layout = readLayout();
    if (!layout) return {};
    for (const auto& m : layout->monitors) {
      if (m.id == displayID) return m.bounds;
    }
    if (displayID == layout->rootID) return layout->rootBounds;
    return {};
  }
};

}  // namespace

std::unique_ptr<Display> createX11Display() { return std::make_unique<X11Display>(); }

}  // namespace kestrune::platform
