#pragma once

// Small persistent settings of the user (the device identifier, a dismissed update version, a
// switch): values under text keys. Implementations are safe to use from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // The text stored under key; nothing when there is none or the value is not a text.
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;

  // The value stored under key read as a Bool; nothing when no value is stored. A text counts as
  // true when, after leading blanks, it starts with Y, y, T or t, or with an optional sign, zeros
  // and then a digit 1-9 ("YES", "true", "1", "+02"); every other text is false. Stores that keep
  // typed values also read Booleans as they are, numbers as true unless zero, and other values as
  // false.
  virtual std::optional<bool> boolean(std::string_view key) const {
    const auto text = string(key);
    if (!text) return std::nullopt;
    return textAsBool(*text);
  }

  static bool textAsBool(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && (text[i] == 'Y' || text[i] == 'y' || text[i] == 'T' || text[i] == 't')) return true;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    return i < text.size() && text[i] >= '1' && text[i] <= '9';
  }
};

// The process-wide user defaults of this session (the platform's store), created on first use.
UserDefaults& standardUserDefaults();

}  // namespace kestrune
