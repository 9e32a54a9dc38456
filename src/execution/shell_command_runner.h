#pragma once

// The shell runner as the executor's dispatch calls it.

#include <functional>
#include <stop_token>
#include <string>

#include "execution/shell_command_report.h"

namespace kestrune {

class ShellCommandRunner {
 public:
  virtual ~ShellCommandRunner() = default;
  // Runs the trimmed, non-empty command, escalating through its ways of running it. Every
  // attempt that runs to its end is handed to record, in attempt order, before the next one
  // starts. Returns when an attempt succeeded; throws ExecutorError otherwise (the attempts
  // recorded so far stay recorded).
  virtual void runShellCommand(const std::string& command,
                               const std::function<void(ShellCommandExecutionReport)>& record,
                               std::stop_token stop) = 0;
};

}  // namespace kestrune
