// The screenshot session on the virtual desktop: real captures of the X11 main display and the
// scroll context of a real window's long list, read through AT-SPI, before and after scrolling.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "foundation/numbers.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/ax_scroll_context_builder.h"
#include "observation/scroll_context_texts.h"
#include "observation/screenshot_session.h"
#include "platform/accessibility_trust.h"
#include "platform/app_runtime_identity.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_workspace.h"
#include "support/accessibility_fixture.h"
#include "support/unhurried_clock.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
namespace sc = scroll_context;

// Bounds both the wait for the fixture's window to appear and the wait for it to become frontmost.
constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

// The scroll context asks the accessibility system itself whether it may read other windows.
class AccessibilitySystemTrust final : public platform::AccessibilityTrust {
 public:
  // Holds a reference, so the accessibility object must outlive this trust; both live in the test
  // body.
  explicit AccessibilitySystemTrust(platform::Accessibility& ax) : ax_(ax) {}
  bool isProcessTrusted() override { return ax_.isProcessTrusted(); }

 private:
  platform::Accessibility& ax_;
};

TEST(ScreenshotSessionDesktop, RecordsStepPairsAndTheScrollDirectionsOfALongList) {
  // An empty fixture path means the Qt fixture program is not available, and the test stops here.
  ASSERT_FALSE(testing::qtFixturePath().empty());
  // One display connection is shared by the AT-SPI accessibility layer and the screen capture
  // service.
  std::shared_ptr<platform::Display> display = platform::createX11Display();
  auto ax = platform::createAtspiAccessibility(display);
  auto workspace = platform::createX11Workspace();
  AccessibilitySystemTrust trust(*ax);
  testing::UnhurriedClock snapshotClock;
  AccessibilityTreeExtractor extractor(AccessibilityTreeExtractor::Environment{*ax, *workspace, snapshotClock, {}});
  ScreenshotCaptureService service(display, platform::createX11ScreenCapture(display));
  // The snapshot function ignores the target's identifier and the stop token and always reads
  // through the same extractor; the last callback discards the text it is given.
  ScrollContextEnvironment scrollEnvironment{
      trust, *workspace,
      [&](const std::string&, AXSnapshotPreference preference, std::stop_token) {
        return AXScrollContextBuilder::takeFastScrollSnapshot(extractor, preference);
      },
      [](std::string_view) {}};
  // The session captures the whole main display, takes the frontmost application as its scroll
  // target, builds the scroll context for that target and sleeps for real, so the pauses between
  // frames take wall-clock time.
  ScreenshotSession session(ScreenshotSession::Environment{
      [&] { return service.captureMainDisplay(); },
      [&] { return platform::AppRuntimeIdentity::frontmost(*workspace); },
      [&](const std::optional<ScrollContextTarget>& target, std::stop_token) {
        return AXScrollContextBuilder::computeScrollContext(scrollEnvironment, target);
      },
      Sleeper::real()});
  int missing = 0;
  // Counts reports of a missing permission while the restored callback does nothing; the test ends
  // by expecting none, since real captures here should succeed.
  ScreenshotPermissionCallbacks callbacks{[&](auto) { ++missing; }, [] {}};

  // 120 rows make the list overflow its view, which the down-only check at the top of the list
  // relies on.
  testing::ChildProcess app({testing::qtFixturePath(), "--rows", "120", "--title", "Session Fixture"});
  ASSERT_NE(testing::waitForWindow(*ax, app.pid(), kWindowLimit), nullptr);
  // The session's scroll target is whichever application is frontmost, so the fixture must be
  // frontmost before any step.
  ASSERT_TRUE(platform::waitUntilFrontmost(*workspace, platform::FrontmostTarget::process(app.pid()), kWindowLimit, {}));
  std::this_thread::sleep_for(500ms);  // let the layout settle

  // Starts from an empty session, so ensureInitialScreen takes the first frame itself before the
  // first step.
  session.reset();
  session.ensureInitialScreen(callbacks, {});
  auto initial = session.currentScreenshotContext().current;
  ASSERT_TRUE(initial);

  // At the top of the list: only down.
  auto atTop = session.recordStepScreenshots([] { return Observation{"looked", std::nullopt, Clock::system().now()}; },
                                             callbacks, {});
  ASSERT_TRUE(atTop.pair);
  EXPECT_EQ(atTop.observation->text, "looked");
  // Each frame gets a fresh random id, so different ids show that the before- and after-frames are
  // two separate captures.
  EXPECT_FALSE(atTop.pair->before.id == atTop.pair->after.id);
  EXPECT_GT(atTop.pair->after.width, 0);
  EXPECT_FALSE(atTop.pair->after.imageData.empty());
  auto context = session.currentScreenshotContext();
  // Only the latest after-frame is exposed as current; no before-frame is offered.
  EXPECT_FALSE(context.before);
  ASSERT_TRUE(context.current);
  EXPECT_TRUE(context.current->id == atTop.pair->after.id);

  // The stored scroll context is raw text, and each failing check prints it whole.
  std::string stored = session.latestScrollContext();
  auto payload = AXScrollContextBuilder::parsePayload(stored);
  ASSERT_TRUE(payload) << stored;
  EXPECT_TRUE(payload->available);
  EXPECT_TRUE(payload->canScrollDown) << stored;
  EXPECT_FALSE(payload->canScrollUp) << stored;
  auto rendered = AXScrollContextBuilder::buildContextText(stored);
  ASSERT_TRUE(rendered);
  // Only the rendered text's first line is compared, and it must be the fixed sentence for a list
  // that can scroll only down.
  EXPECT_EQ(rendered->substr(0, rendered->find('\n')), sc::kSentenceDownOnly);

  // The step: wheel down over the list's scroll bar until its end.
  SnapshotCapturePolicy policy;
  policy.collectOffscreenContext = true;
  // Takes a UI snapshot of the frontmost window to find the list's scroll bar.
  const auto snapshot = extractor.captureSnapshot(AXSnapshotPreference::ui, policy, true);
  std::optional<AXRect> bar;
  for (const auto& e : snapshot.elements) {
    // Overwriting on each match keeps the last scroll bar in snapshot order.
    if (e.selectable.role == "AXScrollBar") bar = e.selectable.frame;  // the list's own is the last
  }
  ASSERT_TRUE(bar);
  // Moves the pointer to the bar's centre, rounded to whole pixels, and clicks button 5 200 times,
  // 5 ms apart; under X11, button 5 is the wheel turned down.
  const std::string scroll = "xdotool mousemove " + numbers::integerText(std::llround(bar->x + bar->width / 2)) +
                             " " + numbers::integerText(std::llround(bar->y + bar->height / 2)) +
                             " click --repeat 200 --delay 5 5";
  auto scrolled = session.recordStepScreenshots(
      [&] {
        int status = std::system(scroll.c_str());
        // The step reports whether the command succeeded, so a failed or absent xdotool shows up
        // in the text check below.
        return Observation{status == 0 ? "scrolled" : "scroll failed", std::nullopt, Clock::system().now()};
      },
      callbacks, {});
  ASSERT_TRUE(scrolled.pair);
  EXPECT_EQ(scrolled.observation->text, "scrolled");
  stored = session.latestScrollContext();
  payload = AXScrollContextBuilder::parsePayload(stored);
  ASSERT_TRUE(payload) << stored;
  // Once the list has scrolled to its end it must be able to scroll back up.
  EXPECT_TRUE(payload->canScrollUp) << stored;
  rendered = AXScrollContextBuilder::buildContextText(stored);
  ASSERT_TRUE(rendered);
  // The rendered text must carry the up flag in its "up:true" form.
  EXPECT_NE(rendered->find("up:true"), std::string::npos) << *rendered;
  EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace kestrune
