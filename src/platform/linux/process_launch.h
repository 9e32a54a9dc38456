#pragma once

// Starting programs detached from this process: a new session, standard streams on the null
// device, no inherited descriptors, default signal handling. No shell is involved: arguments
// reach the program exactly as given.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workspace.h"

namespace kestrune::platform::xdg {

// The first regular, executable file named `name` in the directories of $PATH. `name` must be a
// plain file name: one containing "/" or starting with "-" finds nothing.
std::optional<std::string> findExecutableOnPath(std::string_view name);

// Starts argv[0] (looked up on $PATH unless it contains "/") with the arguments. The child is
// reaped in the background once it exits. Success means the program was executed.
LaunchResult spawnDetached(const std::vector<std::string>& argv,
                           const std::optional<std::string>& workingDirectory = std::nullopt);

}  // namespace kestrune::platform::xdg
