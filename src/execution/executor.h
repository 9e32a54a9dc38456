#pragma once

// What the step run needs of whatever carries out actions: one call per step that returns on
// success and throws on failure, and the reports of the shell commands the steps ran. The caller
// builds its own account of the outcome.

#include <stop_token>
#include <vector>

#include "execution/shell_command_report.h"
#include "foundation/action_vocabulary.h"

namespace kestrune {

class Executor {
 public:
  virtual ~Executor() = default;
  // Carries out one instruction. Throws ExecutorError, or the coordinate resolver's error when
  // a point or area cannot be resolved. A stop request ends the action's pauses early; the
  // action then fails instead of finishing.
  virtual void execute(const ActionInstruction& instruction, std::stop_token stop = {}) = 0;

  // The reports of the shell commands run since the last take, oldest first; taking leaves none.
  // An executor that runs no shell commands has none.
  virtual std::vector<ShellCommandExecutionReport> takeShellCommandReports() { return {}; }
  // Forgets the reports not yet taken: a new run starts without the previous run's output.
  virtual void clearShellCommandReports() {}
};

}  // namespace kestrune
