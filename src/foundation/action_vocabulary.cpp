/*
 * Turns free-form action names into ActionType kinds through case-insensitive alias sets, gives
 * each named kind its canonical name back, and maps canonical names to short display labels.
 * Parsing lowers the input and stops at the first set that holds it. Unmatched text becomes a
 * custom kind that keeps the original spelling. rawValue returns that spelling unchanged, and
 * equality compares two custom texts canonically.
 */
#include "foundation/action_vocabulary.h"

#include <array>
#include <initializer_list>

#include "foundation/text.h"

namespace kestrune {
namespace {

// One kind and the spellings that select it; every member is lowercase because it is compared with
// lowered input.
struct AliasSet {
  ActionType::Kind kind;
  std::initializer_list<std::string_view> members;
};

// In case order: the first set that holds the lowered text decides.
const std::array<AliasSet, 11>& aliasSets() {
  // Built once on first use; no spelling appears in two sets, so set order only matters if a later
  // edit adds a duplicate.
  static const std::array<AliasSet, 11> sets{{
      {ActionType::Kind::launchApp, {"launchapp", "launch", "open_app", "open"}},
      {ActionType::Kind::typeText, {"typetext", "type", "typing", "inputtext"}},
      {ActionType::Kind::shellCommand, {"shellcommand"}},
      {ActionType::Kind::pressShortcut, {"pressshortcut", "keyboardshortcut", "keyboard_shortcut"}},
      {ActionType::Kind::mouseLeftClick,
       {"mouseleftclick", "mouse_left_click", "leftclick", "left_click", "click", "tap"}},
      {ActionType::Kind::mouseRightClick,
       {"mouserightclick", "mouse_right_click", "rightclick", "right_click"}},
      {ActionType::Kind::mouseDoubleLeftClick,
       {"mousedoubleleftclick", "mouse_double_left_click", "doubleleftclick", "double_left_click",
        "doubleclick", "double_click"}},
      {ActionType::Kind::mouseDragAndDrop,
       {"mousedraganddrop", "mouse_drag_and_drop", "draganddrop", "drag_and_drop"}},
      {ActionType::Kind::scrollUpDown,
       {"scrollupdown", "scroll_up_down", "mousewheelscroll", "scrollupanddown", "scroll_up_or_down",
        "mouse_scroll_updown"}},
      {ActionType::Kind::inputNeeded, {"inputneeded", "input_needed", "askuser", "ask_user"}},
      {ActionType::Kind::statusNote, {"statusnote", "statusupdate", "progressupdate", "status_note"}},
  }};
  return sets;
}

}  // namespace

std::string_view canonicalName(ActionType::Kind kind) {
  switch (kind) {
    case ActionType::Kind::launchApp: return "launchApp";
    case ActionType::Kind::typeText: return "typeText";
    case ActionType::Kind::shellCommand: return "shellCommand";
    case ActionType::Kind::pressShortcut: return "pressShortcut";
    case ActionType::Kind::mouseLeftClick: return "mouseLeftClick";
    case ActionType::Kind::mouseRightClick: return "mouseRightClick";
    case ActionType::Kind::mouseDoubleLeftClick: return "mouseDoubleLeftClick";
    case ActionType::Kind::mouseDragAndDrop: return "mouseDragAndDrop";
    case ActionType::Kind::scrollUpDown: return "scrollUpDown";
    case ActionType::Kind::inputNeeded: return "inputNeeded";
    case ActionType::Kind::statusNote: return "statusNote";
    // Custom has no canonical name; rawValue never reaches this case, since it returns the carried
    // text first.
    case ActionType::Kind::custom: return "";
  }
  return "";
}

ActionType ActionType::fromRawValue(std::string_view raw) {
  // The input is lowered but not trimmed, so " click" with a leading space matches no alias and
  // becomes custom.
  const std::string lowered = text::lowercased(raw);
  for (const auto& set : aliasSets()) {
    for (std::string_view member : set.members) {
      if (lowered == member) return ActionType(set.kind);
    }
  }
  // The original text is kept, not the lowered one: "Swipe" becomes custom "Swipe".
  return custom(std::string(raw));
}

std::string ActionType::rawValue() const {
  if (kind_ == Kind::custom) return text_;
  return std::string(canonicalName(kind_));
}

bool ActionType::operator==(const ActionType& other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ != Kind::custom) return true;
  return text::canonicallyEqual(text_, other.text_);
}

std::string actionDisplayLabel(std::string_view name) {
  // openURL, keyboardType and wait name no ActionType kind but still get labels, while inputNeeded
  // and statusNote have no entry.
  static const std::array<std::pair<std::string_view, std::string_view>, 12> labels{{
      {"launchApp", "Open an app"},
      {"typeText", "Type the text"},
      {"shellCommand", "Shell script"},
      {"pressShortcut", "Press hotkeys"},
      {"mouseLeftClick", "Click now"},
      {"mouseRightClick", "Right-click item"},
      {"mouseDoubleLeftClick", "Double-click now"},
      {"mouseDragAndDrop", "Drag to target"},
      {"scrollUpDown", "Scroll the view"},
      {"openURL", "Open a link"},
      {"keyboardType", "Type on keyboard"},
      {"wait", "Pause a moment"},
  }};
  for (const auto& [key, label] : labels) {
    if (name == key) return std::string(label);
  }
  // Unlabelled names come back as given, e.g. "statusNote" or any custom text.
  return std::string(name);
}

}  // namespace kestrune
