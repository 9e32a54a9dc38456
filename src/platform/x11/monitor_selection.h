#pragma once

// Which monitor of an X screen counts as the main display. Kept free of X types so that the
// rule can be tested without a server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/display.h"

namespace kestrune::platform::x11 {

struct MonitorInfo {
  uint32_t id = 0;
  Rect bounds;
  bool primary = false;
};

// The primary monitor, else the first one that contains the point (0, 0), else the first one;
// nothing when the list is empty (the whole root window stands in then).
std::optional<std::size_t> mainMonitorIndex(const std::vector<MonitorInfo>& monitors);

// Identifiers of monitors that have no output carry this bit; no X resource id ever has it.
inline constexpr uint32_t kOutputlessMonitorBit = 0x80000000u;

}  // namespace kestrune::platform::x11
