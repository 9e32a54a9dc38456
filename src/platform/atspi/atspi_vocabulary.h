#pragma once

// The translation from AT-SPI's vocabulary (roles, states, action names) to the AX names the
// rest of the system reads. Pure functions, no D-Bus.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform::atspi {

// AT-SPI role numbers used by the translation (the protocol's numbering).
enum Role : uint32_t {
  kRoleInvalid = 0,
  kRoleAlert = 2,
  kRoleCheckBox = 7,
  kRoleCheckMenuItem = 8,
  kRoleComboBox = 11,
  kRoleDialog = 16,
  kRoleFileChooser = 19,
  kRoleFrame = 23,
  kRoleLabel = 29,
  kRoleList = 31,
  kRoleListItem = 32,
  kRoleMenu = 33,
  kRoleMenuBar = 34,
  kRolePageTab = 37,
  kRolePageTabList = 38,
  kRolePasswordText = 40,
  kRolePopupMenu = 41,
  kRoleProgressBar = 42,
  kRoleRadioButton = 44,
  kRoleRadioMenuItem = 45,
  kRoleScrollBar = 48,
  kRoleSlider = 51,
  kRoleSpinButton = 52,
  kRoleTable = 55,
  kRoleTableCell = 56,
  kRoleText = 61,
  kRoleToggleButton = 62,
  kRoleTree = 65,
  kRoleTreeTable = 66,
  kRoleWindow = 69,
  kRoleApplication = 75,
  kRoleEntry = 79,
  kRoleTableRow = 90,
  kRoleTreeItem = 91,
  kRoleListBox = 98,
  kRoleLevelBar = 103,
  kRoleLastDefined = 130,
};

// AT-SPI state bits (bit n of the two 32-bit words).
enum State : uint32_t {
  kStateActive = 1,
  kStateChecked = 4,
  kStateEnabled = 8,
  kStateExpandable = 9,
  kStateExpanded = 10,
  kStateFocused = 12,
  kStateMultiLine = 17,
  kStateSelected = 23,
  kStateSensitive = 24,
  kStateShowing = 25,
  kStateVisible = 30,
  kStateIndeterminate = 32,
};

using StateSet = std::array<uint32_t, 2>;

inline bool hasState(const StateSet& s, uint32_t state) {
  return state < 64 && (s[state / 32] >> (state % 32) & 1u) != 0;
}

// "AXButton" for a push button, …; roles without an AX counterpart become "AX" followed by the
// AT-SPI role name in camel case ("AXTerminal"); unknown numbers become "AXUnknown".
std::string axRole(uint32_t role, const StateSet& states);

// The AX subrole where AX has one for the role ("AXSecureTextField" for a password field, …).
std::optional<std::string> axSubrole(uint32_t role);

// "AXPress" for click/press/activate/toggle, …; other names become "AX" + the name in camel case.
std::string axActionName(std::string_view atspiName);

// Each AT-SPI action name translated, duplicates dropped (first one kept).
std::vector<std::string> axActionNames(const std::vector<std::string>& atspiNames);

// Role classes that decide which attributes an element answers and where its value comes from.
bool isWindowRole(uint32_t role);
bool isPasswordRole(uint32_t role);
bool isRangeRole(uint32_t role);       // value = the Value interface's current value
bool isToggleRole(uint32_t role);      // value = checked state
bool isTextValueRole(uint32_t role);   // value = the Text interface's text
bool hasVisibleChildrenRole(uint32_t role);  // lists, tables, trees
bool hasRowsRole(uint32_t role);
bool isRowRole(uint32_t role);
bool hasSelectionRole(uint32_t role);

}  // namespace kestrune::platform::atspi
