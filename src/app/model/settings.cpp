/*
 * Reads on/off switches from the user defaults; when the defaults give no boolean for the key, the
 * switch reads as on.
 */
#include "app/model/settings.h"

#include "platform/linux/file_user_defaults.h"
#include "platform/user_defaults.h"

namespace kestrune {

bool readBoolSetting(const UserDefaults& defaults, std::string_view key) { return defaults.boolean(key).value_or(true); }

bool readBoolSetting() { return readBoolSetting(standardUserDefaults()); }

}  // namespace kestrune
