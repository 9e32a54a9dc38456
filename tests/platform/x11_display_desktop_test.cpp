// The main display as the X server's monitors define it, on the virtual desktop of
// scripts/desktop-session. The monitor layout is changed with xrandr and put back after every
// test, since other desktop tests share the display.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <regex>
#include <string>

#include "foundation/numbers.h"
#include "platform/x11/monitor_selection.h"
#include "platform/x11/x11_display.h"
#include "support/fixture_app.h"

namespace kestrune::platform {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}

namespace {

class X11DisplayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
    const std::string query = testing::commandOutput("xrandr --query");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(query, m, std::regex(R"(current (\d+) x (\d+))"))) << query;
    screen_ = Rect{0, 0, *numbers::parseNumberText(m[1].str()), *numbers::parseNumberText(m[2].str())};
    ASSERT_TRUE(std::regex_search(query, m, std::regex(R"((?:^|\n)(\S+) connected)"))) << query;
    output_ = m[1].str();
    display_ = createX11Display();
  }

  void TearDown() override {
    if (output_.empty()) return;
    for (const char* name : {"KestruneA", "KestruneB", "KestruneC"})
      testing::runCommand(std::string("xrandr --delmonitor ") + name);
    EXPECT_TRUE(testing::runCommand("xrandr --output " + output_ + " --primary"));
    EXPECT_EQ(display_->displayBounds(display_->mainDisplayID()), screen_) << "monitor layout not restored";
  }

  void setMonitor(const std::string& name, const std::string& geometry, const std::string& outputs) {
    ASSERT_TRUE(testing::runCommand("xrandr --setmonitor '" + name + "' " + geometry + " " + outputs)) << name;
  }

  Rect mainBounds() { return display_->displayBounds(display_->mainDisplayID()); }

  Rect screen_;
  std::string output_;
  std::unique_ptr<Display> display_;
};

TEST_F(X11DisplayDesktopTest, MainDisplayIsTheVirtualScreen) {
  const uint32_t id = display_->mainDisplayID();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(id & x11::kOutputlessMonitorBit, 0u) << "the screen's monitor has an output";
  EXPECT_EQ(display_->displayBounds(id), screen_);
  EXPECT_EQ(display_->displayBounds(0), Rect{});
  EXPECT_EQ(display_->displayBounds(id + 12345), Rect{});
}

TEST_F(X11DisplayDesktopTest, BoundsFollowThePrimaryMonitor) {
  const uint32_t outputID = display_->mainDisplayID();
  // The primary monitor takes over the output, away from the origin; a second one holds (0, 0).
  setMonitor("*KestruneA", "800/200x600/150+300+200", output_);
  setMonitor("KestruneB", "640/160x480/120+0+0", "none");
  EXPECT_EQ(display_->mainDisplayID(), outputID);
  EXPECT_EQ(mainBounds(), (Rect{300, 200, 800, 600}));

  // Read afresh: moving the primary monitor moves the main display.
  ASSERT_TRUE(testing::runCommand("xrandr --delmonitor KestruneA"));
  setMonitor("*KestruneA", "1000/250x500/125+400+100", output_);
  EXPECT_EQ(display_->displayBounds(outputID), (Rect{400, 100, 1000, 500}));
}

TEST_F(X11DisplayDesktopTest, WithoutPrimaryTheFallbackOrderHolds) {
  const uint32_t outputID = display_->mainDisplayID();
  ASSERT_TRUE(testing::runCommand("xrandr --output " + output_ + " --noprimary"));
  setMonitor("KestruneA", "800/200x600/150+300+200", output_);

  // A monitor holding the origin wins over the first one.
  setMonitor("KestruneB", "640/160x480/120+0+0", "none");
  const uint32_t originID = display_->mainDisplayID();
  EXPECT_NE(originID & x11::kOutputlessMonitorBit, 0u);
  EXPECT_EQ(display_->displayBounds(originID), (Rect{0, 0, 640, 480}));
  EXPECT_EQ(display_->displayBounds(outputID), (Rect{300, 200, 800, 600}));

  // With no monitor at the origin, the first monitor is the main one.
  ASSERT_TRUE(testing::runCommand("xrandr --delmonitor KestruneB"));
  setMonitor("KestruneC", "100/25x100/25+1000+700", "none");
  EXPECT_EQ(display_->mainDisplayID(), outputID);
  EXPECT_EQ(mainBounds(), (Rect{300, 200, 800, 600}));
  EXPECT_EQ(display_->displayBounds(originID), Rect{}) << "a removed monitor has no bounds";
}

}  // namespace
}  // namespace kestrune::platform
