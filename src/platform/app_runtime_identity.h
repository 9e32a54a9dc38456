#pragma once

// The identity of a running application as the rest of the system names it: its trimmed name
// (the bundle identifier when the name is empty), its lower-cased bundle identifier and its
// process identifier. Kept beside the workspace so that observation and execution both reach it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/workspace.h"

namespace kestrune::platform {

struct AppRuntimeIdentity {
  std::string name;                     // trimmed name; the bundle identifier when that is empty
  std::optional<std::string> bundleID;  // trimmed, lower-cased; absent when empty
  int32_t pid = 0;
  bool operator==(const AppRuntimeIdentity&) const = default;

  // Absent when the application has neither a name nor a bundle identifier.
  static std::optional<platform::AppRuntimeIdentity> from(const RunningApplication& app);
  // The frontmost application's identity, read afresh; absent when there is none.
  static std::optional<platform::AppRuntimeIdentity> frontmost(Workspace& workspace);
};

}  // namespace kestrune::platform
