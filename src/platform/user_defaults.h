#pragma once

// Small persistent settings of the user (the device identifier, a dismissed update version):
// text values under text keys. Implementations are safe to use from any thread.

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
};

}  // namespace kestrune
