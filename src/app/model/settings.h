#pragma once

// The switch of the step run's application check, which the user may keep in the user
// defaults. The run engine reads it; the window offers the same function and key.

#include <string_view>

#include "orchestrator/window_services.h"

namespace kestrune {

inline constexpr std::string_view kStepAppCheckSettingKey = kApplicationCheckSettingKey;

}  // namespace kestrune
