#pragma once

// Keyboard rules of the executor: the shortcut grammar with its key-name and modifier tables,
// and the yes/no reading of action parameters.
//
// Key names are mapped to platform key names (not to positions on a particular keyboard), so
// "cmd+c" presses the key that produces "c" on whatever layout is active. Command and control
// both become Control, option becomes Alt, shift stays Shift; fn is accepted and presses
// nothing. Two names for the same platform modifier count as one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input.h"

namespace kestrune {

// The platform key name for a shortcut key name (an exact, case-sensitive match; tokens reach
// it lowercased), or nothing for a name outside the table. Modifier names are not keys.
std::optional<std::string_view> platformKeyForKeyName(std::string_view name);

// What a modifier name selects: a platform modifier key, or nothing for fn. Absent for names
// that are not modifier names.
struct ModifierName {
  std::optional<platform::ModifierKey> key;
};
std::optional<ModifierName> modifierForName(std::string_view name);

struct KeyboardShortcutSpec {
  // In the order first named, no key twice.
  std::vector<platform::ModifierKey> modifiers;
  std::string_view keyName;  // platform key name of the one key

  // The flags of the key's own events: every listed modifier.
  platform::ModifierFlags flags() const;

  // Parses a shortcut text. Throws ExecutorError: missingInput when it holds no token,
  // executionFailed for a second key, an unknown key name or no key at all.
  static KeyboardShortcutSpec parse(std::string_view text);
};

// The tokens of a shortcut text: a JSON array of strings, or names separated by "+" or ",";
// each trimmed and lowercased, empty ones dropped. Never fails.
std::vector<std::string> parseShortcutText(std::string_view text);

// Reads a yes/no action parameter: true exactly for "true", "1", "yes" or "y" after trimming
// and lowercasing; anything else, an absent value included, is false.
bool parseBoolParameter(const std::optional<std::string>& value);

}  // namespace kestrune
