#pragma once

// User defaults kept as one JSON object in a file, by default
// $XDG_CONFIG_HOME/kestrune/defaults.json (~/.config/kestrune/defaults.json when the variable is
// unset or not absolute).

#include <filesystem>
#include <memory>

#include "platform/user_defaults.h"

namespace kestrune {

// Every read goes to the file, so separate instances and processes see each other's writes.
// Writes replace the file atomically (temporary file in the same folder, then rename) with mode
// 0600 in a folder of mode 0700. A file that cannot be read or is not a JSON object reads as
// empty and is replaced by the next write. Write failures are silent: the value is then simply
// not kept.
std::unique_ptr<UserDefaults> createFileUserDefaults(std::filesystem::path file);

// The default file location.
std::filesystem::path defaultUserDefaultsPath();

// The process-wide user defaults over the default file, created on first use.
UserDefaults& standardUserDefaults();

}  // namespace kestrune
