/*
 * Checks how AT-SPI roles and action names are translated into the AX vocabulary. A role maps to
 * an AX role name, and its state set can change the result. Roles beyond the protocol's range give
 * AXUnknown, and roles with no AX counterpart get a camel-cased name. Several action names
 * collapse to AXPress, and a name with spaces is camel-cased after the AX prefix.
 */
#include "platform/atspi/atspi_vocabulary.h"

#include <gtest/gtest.h>

namespace kestrune::platform::atspi {
namespace {

TEST(AtspiVocabulary, RolesMapToAXRoleNames) {
  const StateSet none{};
  StateSet multiLine{};
  // Sets the multi-line state in the first word of the set; it is the only state these cases use.
  multiLine[0] |= 1u << kStateMultiLine;
  struct Case {
    uint32_t role;
    StateSet states;
    const char* ax;
  };
  // The same text role appears twice, once with no states and once with the multi-line bit, so the
  // state set alone decides between text field and text area.
  const Case cases[] = {
      {43, none, "AXButton"},            // push button
      {kRoleEntry, none, "AXTextField"},
      {kRoleText, none, "AXTextField"},
      {kRoleText, multiLine, "AXTextArea"},
      {kRolePasswordText, none, "AXTextField"},
      {49, none, "AXScrollArea"},        // scroll pane
      {kRoleCheckBox, none, "AXCheckBox"},
      {kRoleFrame, none, "AXWindow"},
      {kRoleDialog, none, "AXWindow"},
      {kRoleLabel, none, "AXStaticText"},
      {kRolePageTabList, none, "AXTabGroup"},
      {kRoleTreeTable, none, "AXOutline"},
      {kRoleApplication, none, "AXApplication"},
      {60, none, "AXTerminal"},          // no AX counterpart: camel case of the AT-SPI name
      {57, none, "AXTableColumnHeader"},
      {129, none, "AXMenuButton"},       // the last role of the protocol
      {kRoleLastDefined, none, "AXUnknown"},
      {4000, none, "AXUnknown"},
  };
  // The role number is printed on failure so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(axRole(c.role, c.states), c.ax) << c.role;
  // Subroles are looked up by role alone: password text gets the secure text field subrole, and a
  // push button gets none.
  EXPECT_EQ(axSubrole(kRolePasswordText), "AXSecureTextField");
  EXPECT_EQ(axSubrole(43), std::nullopt);
}

TEST(AtspiVocabulary, ActionNamesMapAndCollapse) {
  EXPECT_EQ(axActionName("click"), "AXPress");
  EXPECT_EQ(axActionName("Press"), "AXPress");
  EXPECT_EQ(axActionName("activate"), "AXPress");
  EXPECT_EQ(axActionName("Toggle"), "AXPress");
  EXPECT_EQ(axActionName("showMenu"), "AXShowMenu");
  EXPECT_EQ(axActionName("increment"), "AXIncrement");
  EXPECT_EQ(axActionName("SetFocus"), "AXSetFocus");
  EXPECT_EQ(axActionName("expand or contract"), "AXExpandOrContract");
  // The list drops the empty name and keeps a single AXPress for click, press and activate, in the
  // order first seen.
  EXPECT_EQ(axActionNames({"click", "press", "", "SetFocus", "activate"}),
            (std::vector<std::string>{"AXPress", "AXSetFocus"}));
}

}  // namespace
}  // namespace kestrune::platform::atspi
