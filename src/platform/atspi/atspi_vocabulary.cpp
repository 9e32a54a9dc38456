/*
 * Translates AT-SPI role numbers, action names and role classes into the AX names and questions
 * the rest of the system uses, with nothing but in-memory tables and string work. axRole reads the
 * kRoles table by role number and overrides it only for multi-line text, while axSubrole and the
 * role-class predicates are fixed lists checked through among. axActionName matches common
 * spellings on a squeezed form of the name and otherwise builds the AX name with camelCase;
 * axActionNames applies it across a list. No state is shared, so the functions may be called in
 * any order.
 */
#include "platform/atspi/atspi_vocabulary.h"

#include <algorithm>

namespace kestrune::platform::atspi {

namespace {

// One row per AT-SPI role; a row's position in kRoles is its role number, so inserting or removing
// a row shifts every later role.
struct RoleEntry {
  const char* camel;   // the AT-SPI role name in camel case
  // With null, role 5 ("Calendar") becomes "AXCalendar"; a non-null value is returned exactly as
  // written.
  const char* axRole;  // the AX role, or null for "AX" + camel
};

// Indexed by AT-SPI role number.
constexpr RoleEntry kRoles[kRoleLastDefined] = {
    {"Invalid", "AXUnknown"},
    {"AcceleratorLabel", "AXStaticText"},
    {"Alert", "AXWindow"},
    {"Animation", "AXImage"},
    {"Arrow", "AXImage"},
    {"Calendar", nullptr},
    {"Canvas", nullptr},
    {"CheckBox", "AXCheckBox"},
    {"CheckMenuItem", "AXMenuItem"},
    {"ColorChooser", "AXColorWell"},
    {"ColumnHeader", nullptr},
    {"ComboBox", "AXComboBox"},
    {"DateEditor", "AXDateField"},
    {"DesktopIcon", "AXImage"},
    {"DesktopFrame", nullptr},
    {"Dial", "AXValueIndicator"},
    {"Dialog", "AXWindow"},
    {"DirectoryPane", "AXGroup"},
    {"DrawingArea", nullptr},
    {"FileChooser", "AXWindow"},
    {"Filler", "AXGroup"},
    {"FocusTraversable", nullptr},
    {"FontChooser", "AXGroup"},
    {"Frame", "AXWindow"},
    {"GlassPane", "AXGroup"},
    {"HtmlContainer", "AXGroup"},
    {"Icon", "AXImage"},
    {"Image", "AXImage"},
    {"InternalFrame", "AXGroup"},
    {"Label", "AXStaticText"},
    {"LayeredPane", "AXGroup"},
    {"List", "AXList"},
    {"ListItem", "AXRow"},
    {"Menu", "AXMenu"},
    {"MenuBar", "AXMenuBar"},
    {"MenuItem", "AXMenuItem"},
    {"OptionPane", "AXGroup"},
    {"PageTab", "AXRadioButton"},
    {"PageTabList", "AXTabGroup"},
    {"Panel", "AXGroup"},
    {"PasswordText", "AXTextField"},
    {"PopupMenu", "AXMenu"},
    {"ProgressBar", "AXProgressIndicator"},
    {"PushButton", "AXButton"},
    {"RadioButton", "AXRadioButton"},
    {"RadioMenuItem", "AXMenuItem"},
    {"RootPane", "AXGroup"},
    {"RowHeader", nullptr},
    {"ScrollBar", "AXScrollBar"},
    {"ScrollPane", "AXScrollArea"},
    {"Separator", nullptr},
    {"Slider", "AXSlider"},
    {"SpinButton", "AXIncrementor"},
    {"SplitPane", "AXSplitGroup"},
    {"StatusBar", nullptr},
    {"Table", "AXTable"},
    {"TableCell", "AXCell"},
    {"TableColumnHeader", nullptr},
    {"TableRowHeader", nullptr},
    {"TearoffMenuItem", "AXMenuItem"},
    {"Terminal", nullptr},
    {"Text", "AXTextField"},
    {"ToggleButton", "AXCheckBox"},
    {"ToolBar", "AXToolbar"},
    {"ToolTip", "AXHelpTag"},
    {"Tree", "AXOutline"},
    {"TreeTable", "AXOutline"},
    {"Unknown", "AXUnknown"},
    {"Viewport", "AXGroup"},
    {"Window", "AXWindow"},
    {"Extended", nullptr},
    {"Header", "AXGroup"},
    {"Footer", "AXGroup"},
    {"Paragraph", "AXGroup"},
    {"Ruler", "AXRuler"},
    {"Application", "AXApplication"},
    {"Autocomplete", "AXComboBox"},
    {"Editbar", "AXTextField"},
    {"Embedded", "AXGroup"},
    {"Entry", "AXTextField"},
    {"Chart", "AXImage"},
    {"Caption", "AXStaticText"},
    {"DocumentFrame", "AXGroup"},
    {"Heading", "AXHeading"},
    {"Page", "AXGroup"},
    {"Section", "AXGroup"},
    {"RedundantObject", nullptr},
    {"Form", "AXGroup"},
    {"Link", "AXLink"},
    {"InputMethodWindow", "AXWindow"},
    {"TableRow", "AXRow"},
    {"TreeItem", "AXRow"},
    {"DocumentSpreadsheet", "AXGroup"},
    {"DocumentPresentation", "AXGroup"},
    {"DocumentText", "AXTextArea"},
    {"DocumentWeb", "AXWebArea"},
    {"DocumentEmail", "AXGroup"},
    {"Comment", "AXGroup"},
    {"ListBox", "AXList"},
    {"Grouping", "AXGroup"},
    {"ImageMap", "AXImage"},
    {"Notification", nullptr},
    {"InfoBar", "AXGroup"},
    {"LevelBar", "AXLevelIndicator"},
    {"TitleBar", nullptr},
    {"BlockQuote", "AXGroup"},
    {"Audio", nullptr},
    {"Video", nullptr},
    {"Definition", "AXGroup"},
    {"Article", "AXGroup"},
    {"Landmark", "AXGroup"},
    {"Log", "AXGroup"},
    {"Marquee", "AXGroup"},
    {"Math", "AXGroup"},
    {"Rating", nullptr},
    {"Timer", nullptr},
    {"Static", "AXStaticText"},
    {"MathFraction", "AXGroup"},
    {"MathRoot", "AXGroup"},
    {"Subscript", "AXGroup"},
    {"Superscript", "AXGroup"},
    {"DescriptionList", "AXList"},
    {"DescriptionTerm", "AXGroup"},
    {"DescriptionValue", "AXGroup"},
    {"Footnote", "AXGroup"},
    {"ContentDeletion", "AXGroup"},
    {"ContentInsertion", "AXGroup"},
    {"Mark", "AXGroup"},
    {"Suggestion", "AXGroup"},
    {"PushButtonMenu", "AXMenuButton"},
};

// Camel case of a free-form name: words split at blanks, '-' and '_', each word's first letter
// upper-cased (ASCII), the rest kept.
std::string camelCase(std::string_view name) {
  std::string out;
  bool startWord = true;
  // Example: "show-context_menu" becomes "ShowContextMenu"; the separators themselves are dropped,
  // and an empty or separator-only input gives an empty string.
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') {
      startWord = true;
      continue;
    }
    // Only the first character of each word is raised; upper-case letters, digits and non-ASCII
    // bytes pass unchanged, so "showMenu" becomes "ShowMenu".
    if (startWord && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
    startWord = false;
  }
  return out;
}

// Lower-case ASCII letters and digits only, for matching action names however spelt.
std::string squeezed(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Example: "Show_Menu" and "context-menu" squeeze to "showmenu" and "contextmenu"; blanks,
    // punctuation and non-ASCII bytes are all dropped.
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// Linear search over a fixed array; N is deduced from the array, so callers pass their static
// lists directly.
template <size_t N>
bool among(uint32_t role, const uint32_t (&roles)[N]) {
  return std::find(std::begin(roles), std::end(roles), role) != std::end(roles);
}

}  // namespace

std::string axRole(uint32_t role, const StateSet& states) {
  // Numbers at or past kRoleLastDefined (130) have no row, so they fall back to AXUnknown before
  // kRoles is indexed.
  if (role >= kRoleLastDefined) return "AXUnknown";
  // Text (61) and Entry (79) map to AXTextField in the table; with the multi-line bit set they
  // become AXTextArea instead, which is why callers fetch states for these two roles before
  // asking.
  if ((role == kRoleText || role == kRoleEntry) && hasState(states, kStateMultiLine)) {
    return "AXTextArea";
  }
  const RoleEntry& e = kRoles[role];
  if (e.axRole != nullptr) return e.axRole;
  // Fallback example: Terminal (60) has no AX role, so the result is "AX" + "Terminal" =
  // "AXTerminal".
  return std::string("AX") + e.camel;
}

// Roles not listed give nullopt, which readers report as no value. Dialog, Alert and FileChooser
// share AXDialog, while their AX role (AXWindow) comes from kRoles.
std::optional<std::string> axSubrole(uint32_t role) {
  switch (role) {
    case kRolePasswordText: return "AXSecureTextField";
    case kRoleDialog:
    case kRoleAlert:
    case kRoleFileChooser: return "AXDialog";
    case kRoleFrame: return "AXStandardWindow";
    case kRoleToggleButton: return "AXToggle";
    case kRolePageTab: return "AXTabButton";
    default: return std::nullopt;
  }
}

std::string axActionName(std::string_view atspiName) {
  // Matching uses the squeezed key, so "Click", "CLICK" and "click!" all reach AXPress; only the
  // fallback uses the original spelling.
  const std::string key = squeezed(atspiName);
  if (key == "click" || key == "press" || key == "activate" || key == "toggle" || key == "push" ||
      key == "jump" || key == "open") {
    return "AXPress";
  }
  if (key == "showmenu" || key == "menu" || key == "popup" || key == "contextmenu") return "AXShowMenu";
  if (key == "increment" || key == "increase") return "AXIncrement";
  if (key == "decrement" || key == "decrease") return "AXDecrement";
  if (key == "cancel" || key == "dismiss") return "AXCancel";
  if (key == "confirm") return "AXConfirm";
  // Fallback example: "expand or contract" gives "AXExpandOrContract"; an empty or separator-only
  // name gives just "AX".
  return "AX" + camelCase(atspiName);
}

std::vector<std::string> axActionNames(const std::vector<std::string>& atspiNames) {
  std::vector<std::string> out;
  out.reserve(atspiNames.size());
  for (const auto& n : atspiNames) {
    std::string ax = axActionName(n);
    // A name made only of separators also reaches this bare "AX" and is dropped as well.
    if (ax == "AX") continue;  // an empty name
    // Order is kept and the first spelling wins: ["click", "press", "menu"] gives ["AXPress",
    // "AXShowMenu"]. The duplicate check is a linear search per name.
    if (std::find(out.begin(), out.end(), ax) == out.end()) out.push_back(std::move(ax));
  }
  return out;
}

// Also used by the application's main-window choice in attribute_table, which takes the first
// showing child with one of these roles.
bool isWindowRole(uint32_t role) {
  static constexpr uint32_t roles[] = {kRoleFrame, kRoleWindow, kRoleDialog, kRoleAlert,
                                       kRoleFileChooser};
  return among(role, roles);
}

bool isPasswordRole(uint32_t role) { return role == kRolePasswordText; }

// Roles whose value is read as a number from the current-value fact.
bool isRangeRole(uint32_t role) {
  static constexpr uint32_t roles[] = {kRoleSlider, kRoleSpinButton, kRoleProgressBar,
                                       kRoleScrollBar, kRoleLevelBar, 15 /* dial */};
  return among(role, roles);
}

bool isToggleRole(uint32_t role) {
  static constexpr uint32_t roles[] = {kRoleCheckBox, kRoleCheckMenuItem, kRoleRadioButton,
                                       kRoleRadioMenuItem, kRoleToggleButton};
  return among(role, roles);
}

// Entries with comments are role numbers that have no named constant in the header. The combo box
// is listed, but its value reader falls back to the name when the text cannot be fetched.
bool isTextValueRole(uint32_t role) {
  static constexpr uint32_t roles[] = {
      kRoleText, kRoleEntry, kRoleLabel, kRoleTableCell, kRoleComboBox,
      1 /* accelerator label */, 60 /* terminal */, 73 /* paragraph */, 77 /* editbar */,
      81 /* caption */, 83 /* heading */, 88 /* link */, 94 /* document text */, 116 /* static */};
  return among(role, roles);
}

// Holds the same five roles as hasRowsRole in a different order; order does not matter to among.
bool hasVisibleChildrenRole(uint32_t role) {
  static constexpr uint32_t roles[] = {kRoleList, kRoleListBox, kRoleTable, kRoleTree,
                                       kRoleTreeTable};
  return among(role, roles);
}

bool hasRowsRole(uint32_t role) {
  static constexpr uint32_t roles[] = {kRoleTable, kRoleTree, kRoleTreeTable, kRoleList,
                                       kRoleListBox};
  return among(role, roles);
}

// Used to keep only row children when a table, tree or list answers its rows.
bool isRowRole(uint32_t role) {
  return role == kRoleTableRow || role == kRoleTreeItem || role == kRoleListItem;
}

// Containers whose selected children are gathered from the children carrying the selected state.
bool hasSelectionRole(uint32_t role) {
  static constexpr uint32_t roles[] = {kRoleList,    kRoleListBox,     kRoleTable, kRoleTree,
                                       kRoleTreeTable, kRolePageTabList, kRoleMenu, kRoleMenuBar,
                                       kRolePopupMenu, kRoleComboBox};
  return among(role, roles);
}

}  // namespace kestrune::platform::atspi
