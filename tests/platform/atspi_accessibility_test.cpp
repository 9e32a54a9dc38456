// The AT-SPI back end without an accessibility bus: everything is reported, nothing crashes.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/atspi/atspi_accessibility.h"

namespace kestrune::platform {
namespace {

TEST(AtspiAccessibilityWithoutBus, ReportsApiDisabledEverywhere) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus", 1);
  ::unsetenv("DISPLAY");
  auto ax = createAtspiAccessibility();
  EXPECT_FALSE(ax->isProcessTrusted());
  EXPECT_FALSE(ax->enableAccessibility());

  AXElementRef app = ax->createApplication(1);
  ASSERT_NE(app, nullptr);
  AXValue value;
  EXPECT_EQ(ax->copyAttributeValue(app, ax::role, value), AXError::apiDisabled);
  std::vector<AXValue> values;
  EXPECT_EQ(ax->copyMultipleAttributeValues(app, {"AXRole", "AXFocusedWindow"}, values), AXError::apiDisabled);
  int64_t count = 0;
  EXPECT_EQ(ax->getAttributeValueCount(app, ax::windows, count), AXError::apiDisabled);
  std::vector<std::string> actions;
  EXPECT_EQ(ax->copyActionNames(app, actions), AXError::apiDisabled);
  // A reference of another back end is refused, not misread.
  EXPECT_EQ(ax->copyAttributeValue(nullptr, ax::role, value), AXError::illegalArgument);
}

}  // namespace
}  // namespace kestrune::platform
