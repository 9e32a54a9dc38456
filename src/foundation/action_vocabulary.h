#pragma once

// The fixed vocabulary of desktop actions and the one concrete action the executor carries out.

#include <map>
#include <string>
#include <string_view>

namespace kestrune {

class ActionType {
 public:
  enum class Kind {
    launchApp,
    typeText,
    shellCommand,
    pressShortcut,
    mouseLeftClick,
    mouseRightClick,
    mouseDoubleLeftClick,
    mouseDragAndDrop,
    scrollUpDown,
    inputNeeded,
    statusNote,
    custom,
  };

  // Alias-tolerant parse: lower-cased (no trimming) and looked up in the alias sets in case
  // order; anything else becomes custom holding the input unchanged. Never fails.
  static ActionType fromRawValue(std::string_view raw);
  static ActionType custom(std::string text) { return ActionType(Kind::custom, std::move(text)); }

  ActionType(Kind kind) : kind_(kind) {}  // NOLINT: named kinds convert implicitly

  Kind kind() const { return kind_; }
  bool isCustom() const { return kind_ == Kind::custom; }
  // The canonical name of a named kind; the carried text of custom.
  std::string rawValue() const;

  // Named kinds are equal when they are the same kind; a named kind never equals custom; two
  // custom values are equal under canonical equivalence of their texts.
  bool operator==(const ActionType& other) const;

 private:
  ActionType(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The parameters of an action by key: every value is text (numbers as decimal text, booleans as
// "true"/"false", nested objects and arrays as compact JSON with sorted keys).
using ParameterMap = std::map<std::string, std::string>;

// The canonical name of a named kind (empty for custom).
std::string_view canonicalName(ActionType::Kind kind);

struct ActionInstruction {
  ActionType type;
  std::string target;
  ParameterMap parameters;

  std::string actionName() const { return type.rawValue(); }
};

// The short display label of a canonical action name; any other text is returned unchanged.
std::string actionDisplayLabel(std::string_view name);

}  // namespace kestrune
