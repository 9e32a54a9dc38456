#include "orchestrator/window_services.h"

#include <charconv>
#include <cstdint>

#include "foundation/text.h"
#include "platform/linux/file_user_defaults.h"

namespace kestrune {

bool readBoolSetting(const UserDefaults& defaults) {
  const std::optional<std::string> stored = defaults.string(kApplicationCheckSettingKey);
  if (!stored) return true;
  const std::string value = text::lowercased(text::trimWhitespaceAndNewlines(*stored));
  if (value == "true" || value == "yes") return true;
  int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() && end == value.data() + value.size() && number != 0;
}

bool readBoolSetting() { return readBoolSetting(standardUserDefaults()); }

}  // namespace kestrune
