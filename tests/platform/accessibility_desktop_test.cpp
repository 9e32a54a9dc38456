// The AT-SPI back end against real applications on the virtual desktop: gtk3-widget-factory and
// the Qt Widgets fixture program.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_workspace.h"
#include "support/accessibility_fixture.h"

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::elementAttribute;
using testing::findElement;
using testing::stringAttribute;
using testing::waitForWindow;

constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

// The attributes each walk requests for every element, in this order; the closed-window test
// relies on index 1 being AXPosition.
const std::vector<std::string> kWalkAttributes = {"AXRole", "AXPosition", "AXSize", "AXSubrole", "AXTitle",
                                                  "AXDescription", "AXIdentifier", "AXRoleDescription",
                                                  "AXHelp", "AXValue"};

// An empty title matches any title, so only the role is checked; both comparisons are exact and
// case-sensitive, and a null reference comes back when nothing matches.
AXElementRef byRoleAndTitle(Accessibility& ax, const AXElementRef& root, std::string_view role,
                            std::string_view title) {
  return findElement(ax, root, [&](const AXElementRef& e) {
    return stringAttribute(ax, e, ax::role) == role && (title.empty() || stringAttribute(ax, e, ax::title) == title);
  });
}

// Clicks at a point through XTest, as the executor will.
void clickAt(double x, double y) {
  // Coordinates are rounded to the nearest whole pixel; xdotool must be on the path and a non-zero
  // exit fails the test, though the fatal assertion only returns from this helper, so the caller
  // carries on.
  const std::string cmd = "xdotool mousemove " + std::to_string(static_cast<int>(std::lround(x))) + " " +
                          std::to_string(static_cast<int>(std::lround(y))) + " click 1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// The frontmost application's process, read from the window manager's active window.
int32_t frontmostPid(std::chrono::milliseconds limit, int32_t expected) {
  // Opens its own X11 workspace and polls every 50 ms until the expected pid is frontmost or the
  // limit passes, returning the last pid seen, or 0 if no frontmost application was ever read, so
  // a mismatch shows which process held the focus.
  auto workspace = createX11Workspace();
  const auto end = std::chrono::steady_clock::now() + limit;
  int32_t pid = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (auto front = workspace->frontmostApplication()) pid = front->pid;
    if (pid == expected) break;
    std::this_thread::sleep_for(50ms);
  }
  return pid;
}

// Each test gets an AT-SPI back end with default options; tests needing other timeouts or no bulk
// cache create a second one.
class AccessibilityDesktopTest : public ::testing::Test {
 protected:
  std::unique_ptr<Accessibility> ax = createAtspiAccessibility();
};

TEST_F(AccessibilityDesktopTest, TrustedInsideTheDesktopSession) {
  EXPECT_TRUE(ax->isProcessTrusted());
  EXPECT_TRUE(ax->enableAccessibility());
  EXPECT_TRUE(ax->isProcessTrusted());
}

TEST_F(AccessibilityDesktopTest, QtFixtureButtonEntryPasswordAndClick) {
  ASSERT_FALSE(testing::qtFixturePath().empty());
  ChildProcess app({testing::qtFixturePath()});
  ASSERT_NE(waitForWindow(*ax, app.pid(), kWindowLimit), nullptr);
  // The click later on goes to screen coordinates, so the fixture's window has to be frontmost or
  // the click could land on another window.
  ASSERT_EQ(frontmostPid(kWindowLimit, app.pid()), app.pid());

  AXElementRef application = ax->createApplication(app.pid());
  EXPECT_EQ(stringAttribute(*ax, application, ax::role), "AXApplication");
  // When no focused window is reported, the main window is taken instead.
  AXElementRef window = elementAttribute(*ax, application, ax::focusedWindow);
  if (!window) window = elementAttribute(*ax, application, ax::mainWindow);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(stringAttribute(*ax, window, ax::role), "AXWindow");
  EXPECT_EQ(stringAttribute(*ax, window, ax::title), "Kestrune Qt Fixture");

  AXElementRef button = byRoleAndTitle(*ax, window, "AXButton", "Press Me");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(stringAttribute(*ax, button, ax::description), "Presses the fixture button");
  EXPECT_EQ(stringAttribute(*ax, button, ax::roleDescription), "push button");
  EXPECT_EQ(elementAttribute(*ax, button, ax::window), window);
  std::vector<std::string> actions;
  ASSERT_EQ(ax->copyActionNames(button, actions), AXError::success);
  EXPECT_NE(std::find(actions.begin(), actions.end(), "AXPress"), actions.end());

  // One batch: role, frame, and attributes the toolkit cannot answer come back as errors in place.
  std::vector<AXValue> values;
  // Results come back in request order: position and size as values, AXHelp as an error in place
  // and AXContents as attributeUnsupported, while the batch as a whole still succeeds.
  ASSERT_EQ(ax->copyMultipleAttributeValues(button, {"AXRole", "AXPosition", "AXSize", "AXHelp", "AXContents"}, values),
            AXError::success);
  ASSERT_EQ(values.size(), 5u);
  ASSERT_NE(values[1].point(), nullptr);
  ASSERT_NE(values[2].size(), nullptr);
  ASSERT_NE(values[3].error(), nullptr);
  EXPECT_EQ(*values[4].error(), AXError::attributeUnsupported);
  const AXPoint at = *values[1].point();
  const AXSize size = *values[2].size();
  EXPECT_GT(size.width, 10);
  EXPECT_GT(size.height, 10);

  AXElementRef entry = byRoleAndTitle(*ax, window, "AXTextField", "Greeting");
  ASSERT_NE(entry, nullptr);
  AXValue value;
  ASSERT_EQ(ax->copyAttributeValue(entry, ax::value, value), AXError::success);
  EXPECT_EQ(*value.string(), "hello qt");

  AXElementRef password = byRoleAndTitle(*ax, window, "AXTextField", "Password");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(stringAttribute(*ax, password, ax::subrole), "AXSecureTextField");
  AXValue secret;
  // A secure field refuses its value on a single read; in a batch the value becomes an error in
  // place while the call itself succeeds.
  EXPECT_NE(ax->copyAttributeValue(password, ax::value, secret), AXError::success);
  std::vector<AXValue> batch;
  ASSERT_EQ(ax->copyMultipleAttributeValues(password, {"AXValue", "AXTitle"}, batch), AXError::success);
  EXPECT_NE(batch[0].error(), nullptr);

  AXElementRef check = byRoleAndTitle(*ax, window, "AXCheckBox", "Remember");
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(ax->copyAttributeValue(check, ax::value, value), AXError::success);
  // The check box's value is numeric, 1 as the fixture shows it.
  EXPECT_EQ(value.numberValue()->value, 1);

  AXElementRef list = byRoleAndTitle(*ax, window, "AXList", "");
  ASSERT_NE(list, nullptr);
  int64_t rows = 0;
  ASSERT_EQ(ax->getAttributeValueCount(list, ax::visibleChildren, rows), AXError::success);
  EXPECT_EQ(rows, 5);
  AXArray page;
  // Reads two children starting at index 1, so the first one returned is the list's second child.
  ASSERT_EQ(ax->copyAttributeValues(list, ax::children, 1, 2, page), AXError::success);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(stringAttribute(*ax, *page[0].element(), ax::title), "Item 1");
  // The same child read twice is the same reference: identities are stable per element.
  AXArray again;
  ASSERT_EQ(ax->copyAttributeValues(list, ax::children, 1, 1, again), AXError::success);
  EXPECT_EQ(elementIdentity(*again[0].element()), elementIdentity(*page[0].element()));

  // The button's frame is where a real click lands.
  clickAt(at.x + size.width / 2, at.y + size.height / 2);
  // The click went to the centre of the frame read in the batch; the "clicked" label is then
  // sought up to 100 times at 50 ms, five seconds in all, from a fresh application reference each
  // time so the tree is read anew.
  AXElementRef label;
  for (int i = 0; i < 100 && !label; ++i) {
    std::this_thread::sleep_for(50ms);
    label = byRoleAndTitle(*ax, ax->createApplication(app.pid()), "AXStaticText", "clicked");
  }
  EXPECT_NE(label, nullptr);
}

TEST_F(AccessibilityDesktopTest, GtkWidgetFactoryFrontmostWindowEntriesAndClick) {
  ChildProcess app({"gtk3-widget-factory"});
  ASSERT_NE(waitForWindow(*ax, app.pid(), kWindowLimit), nullptr);
  ASSERT_EQ(frontmostPid(kWindowLimit, app.pid()), app.pid());

  AXElementRef application = ax->createApplication(app.pid());
  AXElementRef window = elementAttribute(*ax, application, ax::focusedWindow);
  if (!window) window = elementAttribute(*ax, application, ax::mainWindow);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(stringAttribute(*ax, window, ax::role), "AXWindow");
  // The focused element's window is the focused window.
  if (AXElementRef focused = elementAttribute(*ax, application, ax::focusedUIElement)) {
    EXPECT_EQ(elementAttribute(*ax, focused, ax::window), window);
  }

  // The entry is found by its value text "entry" rather than a title; an element whose value
  // cannot be read as a string is skipped.
  AXElementRef entry = findElement(*ax, window, [&](const AXElementRef& e) {
    AXValue v;
    return stringAttribute(*ax, e, ax::role) == "AXTextField" &&
           ax->copyAttributeValue(e, ax::value, v) == AXError::success && v.string() && *v.string() == "entry";
  });
  EXPECT_NE(entry, nullptr);

  AXElementRef page2 = byRoleAndTitle(*ax, window, "AXRadioButton", "Page 2");
  ASSERT_NE(page2, nullptr);
  AXValue value;
  ASSERT_EQ(ax->copyAttributeValue(page2, ax::value, value), AXError::success);
  // Unselected reads 0; after the click at the centre of its frame, the loop waits up to five
  // seconds for a fresh lookup to read 1.
  EXPECT_EQ(value.numberValue()->value, 0);
  AXValue at, size;
  ASSERT_EQ(ax->copyAttributeValue(page2, ax::position, at), AXError::success);
  ASSERT_EQ(ax->copyAttributeValue(page2, ax::size, size), AXError::success);
  clickAt(at.point()->x + size.size()->width / 2, at.point()->y + size.size()->height / 2);
  bool selected = false;
  for (int i = 0; i < 100 && !selected; ++i) {
    std::this_thread::sleep_for(50ms);
    AXElementRef fresh = byRoleAndTitle(*ax, ax->createApplication(app.pid()), "AXRadioButton", "Page 2");
    selected = fresh && ax->copyAttributeValue(fresh, ax::value, value) == AXError::success &&
               value.numberValue()->value == 1;
  }
  EXPECT_TRUE(selected);
}

// Counts the nodes of one tree three ways, with 1 and then 7 as walkTree's last argument on the
// cached back end and 7 on a back end without the bulk cache, and requires all counts to agree;
// more than 100 nodes shows the walk went deep.
TEST_F(AccessibilityDesktopTest, ParallelAndUncachedWalksSeeTheSameTreeAsOneWalk) {
  ChildProcess app({"gtk3-widget-factory"});
  AXElementRef window = waitForWindow(*ax, app.pid(), kWindowLimit);
  ASSERT_NE(window, nullptr);
  // Without this pause the tree could still change between the three walks and the counts differ.
  std::this_thread::sleep_for(500ms);  // let the window settle
  const size_t serial = testing::walkTree(*ax, ax->createApplication(app.pid()), kWalkAttributes, 1);
  const size_t parallel = testing::walkTree(*ax, ax->createApplication(app.pid()), kWalkAttributes, 7);
  AtspiOptions perElement;
  perElement.useBulkCache = false;
  auto uncached = createAtspiAccessibility(nullptr, perElement);
  const size_t elementByElement = testing::walkTree(*uncached, uncached->createApplication(app.pid()), kWalkAttributes, 7);
  EXPECT_GT(serial, 100u);
  EXPECT_EQ(parallel, serial);
  EXPECT_EQ(elementByElement, serial);
}

// The children are read while the application runs and used after it ends; every per-element read
// must then fail, though a batch may still succeed with the position, index 1, as an error in
// place.
TEST_F(AccessibilityDesktopTest, ClosedWindowMidWalkGivesErrors) {
  ChildProcess app({testing::qtFixturePath()});
  AXElementRef window = waitForWindow(*ax, app.pid(), kWindowLimit);
  ASSERT_NE(window, nullptr);
  AXValue children;
  ASSERT_EQ(ax->copyAttributeValue(window, ax::children, children), AXError::success);
  ASSERT_FALSE(children.array()->empty());
  app.end();  // the window goes away between reading the children and reading them

  for (const auto& c : *children.array()) {
    AXValue v;
    EXPECT_NE(ax->copyAttributeValue(*c.element(), ax::position, v), AXError::success);
    std::vector<AXValue> values;
    const AXError batch = ax->copyMultipleAttributeValues(*c.element(), kWalkAttributes, values);
    if (batch == AXError::success) {
      EXPECT_NE(values[1].error(), nullptr);
    }
    std::vector<std::string> actions;
    EXPECT_NE(ax->copyActionNames(*c.element(), actions), AXError::success);
  }
  // A fresh look finds no application at all.
  AXValue role;
  // A new application reference for the ended pid answers with invalidUIElement.
  EXPECT_EQ(ax->copyAttributeValue(ax->createApplication(app.pid()), ax::role, role), AXError::invalidUIElement);
}

TEST_F(AccessibilityDesktopTest, HungApplicationCostsTwoCallTimeOuts) {
  // With call and bulk timeouts of one second, stopping the process with SIGSTOP makes every
  // request to it hang until it times out.
  AtspiOptions options;
  options.callTimeout = 1s;
  options.bulkTimeout = 1s;
  auto quick = createAtspiAccessibility(nullptr, options);
  ChildProcess app({testing::qtFixturePath()});
  ASSERT_NE(waitForWindow(*quick, app.pid(), kWindowLimit), nullptr);
  AXElementRef application = quick->createApplication(app.pid());
  app.signal(SIGSTOP);

  // Timing starts after the stop; with one-second timeouts the bound below works out to 4 s plus 2
  // s, six seconds, far below one timeout per element.
  const auto start = std::chrono::steady_clock::now();
  const size_t nodes = testing::walkTree(*quick, application, kWalkAttributes, 4);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(nodes, 1u);  // nothing below the application could be read
  // Two time-outs (three when the bulk read and the first calls overlap), not one per request
  // (the rest is room for a busy machine).
  EXPECT_LT(elapsed, 4 * options.callTimeout + 2s);
  AXValue v;
  // Once the application has failed to answer, a further call reports cannotComplete.
  EXPECT_EQ(quick->copyAttributeValue(application, ax::windows, v), AXError::cannotComplete);
  // Resumes the process so it is not left stopped when the test ends.
  app.signal(SIGCONT);
}

TEST_F(AccessibilityDesktopTest, OneSlowAnswerLeavesTheApplicationAnswering) {
  // Skipped when the GTK fixture program is not built.
  if (testing::gtkFixturePath().empty()) GTEST_SKIP() << "the GTK fixture is not built";
  AtspiOptions options;
  options.callTimeout = 1s;
  // With the bulk cache off, each request is a separate call bound by the one-second timeout.
  options.useBulkCache = false;
  auto quick = createAtspiAccessibility(nullptr, options);
  ChildProcess app({testing::gtkFixturePath(), "--rows", "3"});
  ASSERT_NE(waitForWindow(*quick, app.pid(), kWindowLimit), nullptr);
  AXElementRef application = quick->createApplication(app.pid());

  const auto signalled = std::chrono::steady_clock::now();
  app.signal(SIGUSR1);  // the fixture's main loop sleeps for 6 s
  // One second into the six-second stall, the windows request times out with cannotComplete.
  std::this_thread::sleep_for(1s);
  AXValue windows;
  EXPECT_EQ(quick->copyAttributeValue(application, ax::windows, windows), AXError::cannotComplete);
  std::this_thread::sleep_until(signalled + 9s);  // the stall is over, also on a busy machine

  // After the stall, a new request on the same application reference succeeds: one timed-out call
  // does not stop later calls from being answered.
  AXValue title;
  EXPECT_EQ(quick->copyAttributeValue(application, ax::title, title), AXError::success);
  ASSERT_NE(title.string(), nullptr);
  EXPECT_FALSE(title.string()->empty());
}

}  // namespace
}  // namespace kestrune::platform
