#pragma once

// A switch that the user may keep in the user defaults, true unless a value says otherwise.

#include <string_view>

namespace kestrune {

class UserDefaults;

// Turns the check of a step's target application on or off.
inline constexpr std::string_view kStepAppCheckSettingKey = "STEP_APP_CHECK_ENABLED";

// The value stored under the key read as a Bool (UserDefaults::boolean), true when nothing is
// stored. Read afresh at every call; any thread.
bool readBoolSetting(const UserDefaults& defaults, std::string_view key = kStepAppCheckSettingKey);
// The same over the user's defaults file.
bool readBoolSetting();

}  // namespace kestrune
