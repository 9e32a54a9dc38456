#pragma once

// One attempt of a shell command: how it ran, its exit status and its normalised output. The
// executor keeps one per attempt until the task loop takes them for the next request.

#include <cstdint>
#include <string>

namespace kestrune {

struct ShellCommandExecutionReport {
  enum class Mode { background, pty, visibleTerminal };

  std::string command;
  Mode mode = Mode::background;
  std::int32_t exitStatus = 0;
  // stdout and stderr are macros of the C library, hence the longer names.
  std::string standardOutput;
  std::string standardError;
};

}  // namespace kestrune
