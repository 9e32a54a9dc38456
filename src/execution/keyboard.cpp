/*
 * Turns a shortcut text into one platform key name plus an ordered, duplicate-free list of
 * modifier keys, and reads yes/no parameters. parseShortcutText splits the text into lowercased
 * tokens, either from a JSON array of strings or by "+" and "," separators.
 * KeyboardShortcutSpec::parse looks each token up in the modifier table first and the key table
 * second. flags() folds the collected modifiers into the flags used on the key's own events.
 * Lookups are linear scans over constant tables with exact, case-sensitive matching.
 */
#include "execution/keyboard.h"

#include <algorithm>
#include <utility>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

using platform::ModifierKey;

struct KeyEntry {
  std::string_view name;
  std::string_view platformKey;
};

// Several spellings may map to one platform key name. The first column must be lowercase, because
// tokens reach the lookup lowercased.
constexpr KeyEntry kKeys[] = {
    // Letters and digits are their own key names.
    {"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"e", "e"}, {"f", "f"}, {"g", "g"},
    {"h", "h"}, {"i", "i"}, {"j", "j"}, {"k", "k"}, {"l", "l"}, {"m", "m"}, {"n", "n"},
    {"o", "o"}, {"p", "p"}, {"q", "q"}, {"r", "r"}, {"s", "s"}, {"t", "t"}, {"u", "u"},
    {"v", "v"}, {"w", "w"}, {"x", "x"}, {"y", "y"}, {"z", "z"},
    {"0", "0"}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"},
    {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}, {"9", "9"},
    {"=", "equal"}, {"equal", "equal"},
    {"-", "minus"}, {"minus", "minus"},
    {"]", "bracketright"}, {"rightbracket", "bracketright"}, {"right_bracket", "bracketright"},
    {"[", "bracketleft"}, {"leftbracket", "bracketleft"}, {"left_bracket", "bracketleft"},
    {"return", "Return"}, {"enter", "Return"},
    {"'", "apostrophe"}, {"apostrophe", "apostrophe"}, {"quote", "apostrophe"},
    {";", "semicolon"}, {"semicolon", "semicolon"},
    {"\\", "backslash"}, {"backslash", "backslash"},
    {",", "comma"}, {"comma", "comma"},
    {"/", "slash"}, {"slash", "slash"},
    {".", "period"}, {"period", "period"}, {"dot", "period"},
    {"tab", "Tab"},
    {"space", "space"}, {"spacebar", "space"},
    {"`", "grave"}, {"backtick", "grave"}, {"grave", "grave"},
    // "delete" erases backwards; forward delete has no name here.
    {"delete", "BackSpace"}, {"backspace", "BackSpace"},
    {"escape", "Escape"}, {"esc", "Escape"},
    {"home", "Home"}, {"end", "End"},
    {"pageup", "Prior"}, {"page_up", "Prior"}, {"pagedown", "Next"}, {"page_down", "Next"},
    {"left", "Left"}, {"right", "Right"}, {"down", "Down"}, {"up", "Up"},
    {"f1", "F1"}, {"f2", "F2"}, {"f3", "F3"}, {"f4", "F4"}, {"f5", "F5"},
    {"f6", "F6"}, {"f7", "F7"}, {"f8", "F8"}, {"f9", "F9"}, {"f10", "F10"},
    {"f11", "F11"}, {"f12", "F12"}, {"f13", "F13"}, {"f14", "F14"}, {"f15", "F15"},
    {"f16", "F16"}, {"f17", "F17"}, {"f18", "F18"}, {"f19", "F19"}, {"f20", "F20"},
};

struct ModifierEntry {
  std::string_view name;
  std::optional<ModifierKey> key;
};

// Both the cmd and ctrl spellings select the control key, so "cmd+ctrl+c" yields a single control
// modifier; fn and function are recognised but select no key.
constexpr ModifierEntry kModifiers[] = {
    {"cmd", ModifierKey::control}, {"command", ModifierKey::control},
    {"shift", ModifierKey::shift},
    {"option", ModifierKey::alt}, {"alt", ModifierKey::alt},
    {"ctrl", ModifierKey::control}, {"control", ModifierKey::control},
    {"fn", std::nullopt}, {"function", std::nullopt},
};

std::vector<std::string> tokensOfJSONArray(const json::Value& array) {
  std::vector<std::string> tokens;
  for (const json::Value& element : array) {
    // Called only after every element has been checked to be a string.
    std::string token = text::lowercased(text::trimWhitespaceAndNewlines(element.get<std::string>()));
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace

std::optional<std::string_view> platformKeyForKeyName(std::string_view name) {
  for (const KeyEntry& entry : kKeys)
    if (entry.name == name) return entry.platformKey;
  return std::nullopt;
}

std::optional<ModifierName> modifierForName(std::string_view name) {
  for (const ModifierEntry& entry : kModifiers)
    if (entry.name == name) return ModifierName{entry.key};
  return std::nullopt;
}

platform::ModifierFlags KeyboardShortcutSpec::flags() const {
  platform::ModifierFlags flags;
  for (ModifierKey key : modifiers) flags = flags.with(key);
  return flags;
}

std::vector<std::string> parseShortcutText(std::string_view raw) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(raw);
  // The JSON reading is used only when the whole text parses as an array of strings. Otherwise,
  // even for a text starting with "[", the text is split as below, so "[cmd" becomes the single
  // token "[cmd".
  if (!trimmed.empty() && trimmed.front() == '[') {
    const std::optional<json::Value> parsed = json::parse(trimmed);
    if (parsed && parsed->is_array() &&
        std::all_of(parsed->begin(), parsed->end(), [](const json::Value& v) { return v.is_string(); }))
      return tokensOfJSONArray(*parsed);
  }
  std::string separated = trimmed;
  // Plus and comma are treated alike, so a literal "+" or "," can never come through as a key
  // token on this path.
  std::replace(separated.begin(), separated.end(), '+', ',');
  std::vector<std::string> tokens;
  std::size_t start = 0;
  // The <= lets the piece after the last separator be read, and find's npos is clamped to size.
  // "cmd+shift+c" gives cmd, shift, c; "cmd+" gives only cmd, because the trailing empty piece is
  // dropped.
  while (start <= separated.size()) {
    const std::size_t comma = std::min(separated.find(',', start), separated.size());
    std::string token =
        text::lowercased(text::trimWhitespaceAndNewlines(std::string_view(separated).substr(start, comma - start)));
    if (!token.empty()) tokens.push_back(std::move(token));
    start = comma + 1;
  }
  return tokens;
}

KeyboardShortcutSpec KeyboardShortcutSpec::parse(std::string_view text) {
  const std::vector<std::string> tokens = parseShortcutText(text);
  if (tokens.empty()) throw ExecutorError::missingInput(executor_texts::shortcutMissing);
  KeyboardShortcutSpec combo;
  bool haveKey = false;
  for (const std::string& token : tokens) {
    if (const std::optional<ModifierName> modifier = modifierForName(token)) {
      // Modifier names are matched before keys and never count as the key; a repeated modifier is
      // kept once, at its first position.
      if (modifier->key && std::find(combo.modifiers.begin(), combo.modifiers.end(), *modifier->key) == combo.modifiers.end())
        combo.modifiers.push_back(*modifier->key);
      continue;
    }
    // Any second non-modifier token fails, even a repeat of the same key or an unknown name:
    // "c+zzz" reports the second-key error, not the unknown key.
    if (haveKey) throw ExecutorError::executionFailed(executor_texts::shortcutSecondKey);
    const std::optional<std::string_view> key = platformKeyForKeyName(token);
    if (!key) throw ExecutorError::executionFailed(std::string(executor_texts::shortcutUnknownKeyPrefix) + token);
    combo.keyName = *key;
    haveKey = true;
  }
  // A text of only modifiers, such as "cmd+shift", fails here.
  if (!haveKey) throw ExecutorError::executionFailed(executor_texts::shortcutNoKey);
  return combo;
}

bool parseBoolParameter(const std::optional<std::string>& value) {
  const std::string word = text::lowercased(text::trimWhitespaceAndNewlines(value.value_or("")));
  for (std::string_view yes : {"true", "1", "yes", "y"})
    if (word == yes) return true;
  return false;
}

}  // namespace kestrune
