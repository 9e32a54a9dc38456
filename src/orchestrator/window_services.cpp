/*
 * Reads the step run's application-check switch from user defaults, on when nothing is stored.
 */
#include "orchestrator/window_services.h"


#include "platform/user_defaults.h"

namespace kestrune {

bool readBoolSetting(const UserDefaults& defaults) {
  return defaults.boolean(kApplicationCheckSettingKey).value_or(true);
}

bool readBoolSetting() { return readBoolSetting(standardUserDefaults()); }

}  // namespace kestrune
