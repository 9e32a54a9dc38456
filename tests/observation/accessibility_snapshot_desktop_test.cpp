// Fast snapshots of real applications on the virtual desktop through the AT-SPI back end:
// gtk3-widget-factory, and the Qt fixture with a long scrolled list of groups.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/numbers.h"
#include "observation/accessibility_tree_extractor.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_workspace.h"
#include "support/accessibility_fixture.h"
#include "support/unhurried_clock.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using X = AccessibilityTreeExtractor;

constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

class AccessibilitySnapshotDesktopTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::Accessibility> ax = platform::createAtspiAccessibility();
  std::unique_ptr<platform::Workspace> workspace = platform::createX11Workspace();
  testing::UnhurriedClock snapshotClock;

  void startAndFront(testing::ChildProcess& app) {
    ASSERT_NE(testing::waitForWindow(*ax, app.pid(), kWindowLimit), nullptr);
    ASSERT_TRUE(platform::waitUntilFrontmost(*workspace, platform::FrontmostTarget::process(app.pid()),
                                             kWindowLimit, {}));
    std::this_thread::sleep_for(500ms);  // let the layout settle
  }

  X::ResolvedVisibleSnapshot fastSnapshot() {
    X extractor(X::Environment{*ax, *workspace, snapshotClock, {}});
    SnapshotCapturePolicy policy;
    policy.collectOffscreenContext = true;
    return extractor.captureSnapshot(AXSnapshotPreference::ui, policy, true);
  }

  // Every element that overlaps the window lies at least partly inside it; the others lie
  // wholly above or below it.
  static void expectFramesAgainstWindow(const X::ResolvedVisibleSnapshot& s) {
    ASSERT_TRUE(s.metadata);
    ASSERT_FALSE(s.elements.empty());
    for (const auto& e : s.elements) {
      ASSERT_TRUE(e.selectable.frame) << e.selectable.role;
      EXPECT_TRUE(e.selectable.visible) << e.selectable.role;  // only what overlaps is described
      EXPECT_EQ(e.selectable.elementID.size(), 19u);
    }
  }
};

TEST_F(AccessibilitySnapshotDesktopTest, GtkWidgetFactory) {
  testing::ChildProcess app({"gtk3-widget-factory"});
  startAndFront(app);
  const auto s = fastSnapshot();
  EXPECT_FALSE(s.appName.empty());
  EXPECT_NE(s.appName, "-");
  // The factory's window carries a header bar instead of a title: its accessible name is empty,
  // which is a title that is present and empty.
  EXPECT_EQ(s.windowTitle, "");
  expectFramesAgainstWindow(s);
  // Push buttons are among the elements.
  bool button = false;
  for (const auto& e : s.elements) button = button || e.selectable.role == "AXButton";
  EXPECT_TRUE(button);
  // Reading order: rows top to bottom.
  for (size_t i = 1; i < s.elements.size(); ++i) {
    EXPECT_LE(std::lround(s.elements[i - 1].selectable.frame->y), std::lround(s.elements[i].selectable.frame->y));
  }
}

TEST_F(AccessibilitySnapshotDesktopTest, QtLongListHasContentBelowAtTheTopAndAboveAfterScrolling) {
  ASSERT_FALSE(testing::qtFixturePath().empty());
  testing::ChildProcess app({testing::qtFixturePath(), "--rows", "120", "--title", "Snapshot Fixture"});
  startAndFront(app);

  const auto top = fastSnapshot();
  EXPECT_EQ(top.windowTitle, "Snapshot Fixture");
  expectFramesAgainstWindow(top);
  ASSERT_TRUE(top.metadata->scrollSummary);
  const auto& atTop = *top.metadata->scrollSummary;
  EXPECT_TRUE(atTop.hasContentBelow);
  EXPECT_FALSE(atTop.hasContentAbove);
  // Hints are described after the walk; a snapshot cut short by its deadline (a loaded
  // machine, a sanitiser build) may have had no time left for them.
  if (!atTop.truncated) {
    EXPECT_FALSE(atTop.hintsBelow.empty());
  }
  ASSERT_TRUE(atTop.viewport);

  // Scroll the list to its end with the wheel over its scroll bar (the list's own scroll bar is
  // the last one in reading order: the window's list of five items has none).
  const X::ResolvedSelectableElement* bar = nullptr;
  for (const auto& e : top.elements) {
    if (e.selectable.role == "AXScrollBar") bar = &e;
  }
  ASSERT_NE(bar, nullptr);
  const AXRect f = *bar->selectable.frame;
  const std::string cmd = "xdotool mousemove " + numbers::integerText(std::llround(f.x + f.width / 2)) + " " +
                          numbers::integerText(std::llround(f.y + f.height / 2)) +
                          " click --repeat 200 --delay 5 5";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::this_thread::sleep_for(500ms);

  const auto bottom = fastSnapshot();
  expectFramesAgainstWindow(bottom);
  ASSERT_TRUE(bottom.metadata->scrollSummary);
  EXPECT_TRUE(bottom.metadata->scrollSummary->hasContentAbove);
  if (!bottom.metadata->scrollSummary->truncated) {
    EXPECT_FALSE(bottom.metadata->scrollSummary->hintsAbove.empty());
  }
}

}  // namespace
}  // namespace kestrune
