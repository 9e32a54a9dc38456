#include "platform/x11/monitor_selection.h"

namespace kestrune::platform::x11 {
namespace {

bool containsOrigin(const Rect& r) { return r.x <= 0 && r.y <= 0 && r.x + r.width > 0 && r.y + r.height > 0; }

}  // namespace

std::optional<std::size_t> mainMonitorIndex(const std::vector<MonitorInfo>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) return i;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (containsOrigin(monitors[i].bounds)) return i;
  }
  if (!monitors.empty()) return 0;
  return std::nullopt;
}

}  // namespace kestrune::platform::x11
