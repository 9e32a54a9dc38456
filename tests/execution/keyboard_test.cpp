/*
 * Tests shortcut parsing in two stages: parseShortcutText turns the user's text into lower-cased
 * tokens, either from a JSON array of strings or by splitting on "+" and ",", and
 * KeyboardShortcutSpec::parse turns those tokens into platform modifiers plus exactly one key name
 * from the key table, throwing ExecutorError when that fails. parseBoolParameter's accepted words
 * are checked as well.
 */
#include "execution/keyboard.h"

#include <gtest/gtest.h>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"

namespace kestrune {
namespace {

using platform::ModifierKey;

TEST(ShortcutTokens, SeparatorsCaseBlanksAndJSONArrays) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Tokens are trimmed and lower-cased and empty ones dropped, so "+" and "" give none; text is
  // read as a JSON array only when every element is a string, otherwise the whole text goes
  // through the separator grammar unchanged, brackets and quotes included.
  const Case cases[] = {
      {"cmd+c", {"cmd", "c"}},
      {" CMD + C \n", {"cmd", "c"}},
      {"cmd,shift,,t", {"cmd", "shift", "t"}},
      {"+", {}},
      {"", {}},
      {R"(["CMD", " Space "])", {"cmd", "space"}},
      {R"(["cmd", "", "c"])", {"cmd", "c"}},
      {"[]", {}},                              // an empty array is no tokens, not the "+" grammar
      {R"(["cmd", 1])", {"[\"cmd\"", "1]"}},   // not all strings: read with the "+"/"," grammar
      {"[cmd+c", {"[cmd", "c"}},               // not JSON
  };
  for (const Case& c : cases) EXPECT_EQ(parseShortcutText(c.text), c.tokens) << c.text;
}

TEST(ShortcutSpec, ModifiersMapToPlatformModifiersAndCollapse) {
  struct Case {
    const char* text;
    std::vector<ModifierKey> modifiers;
    std::string_view key;
  };
  // Order in the text does not matter ("c+cmd"), and repeated or synonymous modifiers collapse to
  // one entry; key names come back in the platform's spelling, such as "Return" for "enter" and
  // "F5" for "f5".
  const Case cases[] = {
      {"cmd+shift+t", {ModifierKey::control, ModifierKey::shift}, "t"},
      {"c+cmd", {ModifierKey::control}, "c"},
      {"cmd+cmd+c", {ModifierKey::control}, "c"},
      {"cmd+ctrl+c", {ModifierKey::control}, "c"},  // command and control are both Control
      {"option+alt+x", {ModifierKey::alt}, "x"},
      {"fn+f5", {}, "F5"},                           // fn presses nothing
      {"function+shift+f20", {ModifierKey::shift}, "F20"},
      {"return", {}, "Return"},
      {"enter", {}, "Return"},
      {"delete", {}, "BackSpace"},
      {"pageup", {}, "Prior"},
      {"page_down", {}, "Next"},
      {"\\", {}, "backslash"},
      {"`", {}, "grave"},
  };
  for (const Case& c : cases) {
    const KeyboardShortcutSpec combo = KeyboardShortcutSpec::parse(c.text);
    EXPECT_EQ(combo.modifiers, c.modifiers) << c.text;
    EXPECT_EQ(combo.keyName, c.key) << c.text;
  }
}

TEST(ShortcutSpec, Errors) {
  struct Case {
    const char* text;
    ExecutorError::Kind kind;
    std::string message;
  };
  // An empty token list, from "" or "[]", is missing input; modifiers alone, including "ctrl+,"
  // where the comma is a separator, have no key; two keys fail even when equal; and the first
  // unknown token is named in the message, so "foo+bar" reports "foo".
  const Case cases[] = {
      {"", ExecutorError::Kind::missingInput, std::string(executor_texts::shortcutMissing)},
      {"[]", ExecutorError::Kind::missingInput, std::string(executor_texts::shortcutMissing)},
      {"cmd", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutNoKey)},
      {"ctrl+,", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutNoKey)},
      {"a+b", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutSecondKey)},
      {"a+a", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutSecondKey)},
      {"cmd+foo", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutUnknownKeyPrefix) + "foo"},
      {"f21", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutUnknownKeyPrefix) + "f21"},
      {"foo+bar", ExecutorError::Kind::executionFailed, std::string(executor_texts::shortcutUnknownKeyPrefix) + "foo"},
  };
  for (const Case& c : cases) {
    try {
      KeyboardShortcutSpec::parse(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const ExecutorError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
  }
}

TEST(ShortcutSpec, KeyTableCoversEveryNamedKeyAndNothingElse) {
  // Lookup is exact and lower-case only: aliases such as "esc" and "escape" are accepted, function
  // keys run from f1 to f20, and modifier words and capitalized platform names are not keys.
  for (std::string_view name :
       {"a", "z", "0", "9", "=", "equal", "-", "minus", "]", "rightbracket", "right_bracket", "[", "leftbracket",
        "left_bracket", "return", "enter", "'", "apostrophe", "quote", ";", "semicolon", "\\", "backslash", ",",
        "comma", "/", "slash", ".", "period", "dot", "tab", "space", "spacebar", "`", "backtick", "grave", "delete",
        "backspace", "escape", "esc", "home", "pageup", "page_up", "end", "pagedown", "page_down", "left", "right",
        "down", "up", "f1", "f10", "f20"})
    EXPECT_TRUE(platformKeyForKeyName(name).has_value()) << name;
  for (std::string_view name : {"A", "Return", "f0", "f21", "forwarddelete", "kp_enter", "cmd", "shift", "+", ""})
    EXPECT_FALSE(platformKeyForKeyName(name).has_value()) << name;
}

TEST(BoolParameter, Words) {
  // Words are trimmed and matched without case; anything other than true, 1, yes and y, including
  // "on" and an absent value, is false.
  for (const char* yes : {"true", "1", "yes", "y", "  Y \n", "TRUE", "Yes"}) EXPECT_TRUE(parseBoolParameter(std::string(yes))) << yes;
  for (const char* no : {"", "2", "false", "no", "on", "yess", "t"}) EXPECT_FALSE(parseBoolParameter(std::string(no))) << no;
  EXPECT_FALSE(parseBoolParameter(std::nullopt));
}

}  // namespace
}  // namespace kestrune
