#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x11/monitor_selection.h"
#include "platform/x11/x11_display.h"

namespace kestrune::platform {
namespace {

using x11::MonitorInfo;

TEST(MainMonitorTest, FallbackOrder) {
  const MonitorInfo left{1, Rect{-1280, 0, 1280, 1024}, false};
  const MonitorInfo origin{2, Rect{0, 0, 1920, 1080}, false};
  const MonitorInfo right{3, Rect{1920, 0, 1280, 1024}, false};
  const MonitorInfo rightPrimary{4, Rect{1920, 0, 1280, 1024}, true};
  const MonitorInfo touching{5, Rect{-100, -100, 100, 100}, false};  // ends where (0, 0) begins
  const MonitorInfo laterPrimary{6, Rect{0, 0, 10, 10}, true};
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"primary wins", {left, origin, rightPrimary}, 2},
      {"first primary wins", {rightPrimary, laterPrimary}, 0},
      {"else the one holding the origin", {left, right, origin}, 2},
      {"touching the origin is not holding it", {touching, right}, 0},
      {"else the first", {right, left}, 0},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::mainMonitorIndex(c.monitors), c.expected);
  }
}

// Without an X server the display reports that there is none instead of failing.
TEST(X11DisplayTest, NoServerMeansNoDisplay) {
  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("DISPLAY");
  const auto display = createX11Display();
  EXPECT_EQ(display->mainDisplayID(), 0u);
  EXPECT_EQ(display->displayBounds(0), Rect{});
  EXPECT_EQ(display->displayBounds(42), Rect{});
  if (previous) setenv("DISPLAY", previous->c_str(), 1);
}

}  // namespace
}  // namespace kestrune::platform
