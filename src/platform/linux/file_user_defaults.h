#pragma once

// User defaults kept as one JSON object in a file, by default
// $XDG_CONFIG_HOME/kestrune/defaults.json (~/.config/kestrune/defaults.json when the variable is
// unset or not absolute).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/diagnostics.h"
#include "platform/user_defaults.h"

namespace kestrune {

// A settings file larger than this is a broken file, not settings: it is neither read nor
// rewritten.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// The values are read once and kept in memory; a read looks at the file's identity, size and
// modification time and reads it again only when one of them changed, so separate instances and
// processes still see each other's writes. Writes replace the file atomically (temporary file in
// the same folder, then rename) with mode 0600 in a folder of mode 0700. A file that is not a
// JSON object reads as empty and is replaced by the next write. A file larger than
// kMaxSettingsFileBytes, a file that exists but cannot be opened or read (say, left owned by
// another user), or a path that is not a regular file, reads as empty; the large and the
// unreadable file are never rewritten. A value that cannot be saved (the file too large or
// unreadable, the path a directory, the file immutable, the folder read-only) stays in force in
// this instance for the life of the process. Each such problem is reported once, as one line,
// through `report`.
std::unique_ptr<UserDefaults> createFileUserDefaults(
    std::filesystem::path file, std::function<void(std::string_view)> report = writeToStandardError);

// The default file location.
std::filesystem::path defaultUserDefaultsPath();

// The process-wide user defaults over the default file, created on first use.
UserDefaults& standardUserDefaults();

}  // namespace kestrune
