#pragma once

// What the step run needs of whatever carries out actions: one call per step that returns on
// success and throws on failure. The caller builds its own account of the outcome.

#include <stop_token>

#include "foundation/action_vocabulary.h"

namespace kestrune {

class Executor {
 public:
  virtual ~Executor() = default;
  // Carries out one instruction. Throws ExecutorError, or the coordinate resolver's error when
  // a point or area cannot be resolved. A stop request ends the action's pauses early; the
  // action then fails instead of finishing.
  virtual void execute(const ActionInstruction& instruction, std::stop_token stop = {}) = 0;
};

}  // namespace kestrune
