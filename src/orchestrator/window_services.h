#pragma once

// The one user setting that the step run reads. (The window's Stop control follows the published
// running flag; the permission prompts are execution/permission_gate.h's PermissionPrompts.)

#include <string_view>

#include "platform/user_defaults.h"

namespace kestrune {

// The key of the switch of the step run's application check.
inline constexpr std::string_view kApplicationCheckSettingKey = "STEP_APP_CHECK_ENABLED";

// The switch under kApplicationCheckSettingKey: true when nothing is stored; otherwise the
// stored value read as a Bool by the user defaults (UserDefaults::boolean).
bool readBoolSetting(const UserDefaults& defaults);
// The same on the standard user defaults, read afresh at every call.
bool readBoolSetting();

}  // namespace kestrune
