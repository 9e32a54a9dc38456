#pragma once

// What a pointer step is meant to hit, described from the step's own parameters: for a click the
// element description the decision gave, for a drag its two descriptions joined into one text.
// The step run carries the description with the instruction and uses it when it asks for the
// pointer location.

#include <optional>
#include <string>

#include "foundation/action_vocabulary.h"

namespace kestrune {

// An instruction with its pointer target description and a slot for the step's confidence.
struct PreparedInstruction {
  ActionInstruction instruction;
  std::optional<std::string> targetDescription;
  std::optional<double> confidence;  // left empty here; the step run fills it
};

// Each description is read from its primary key when present (even when blank), else from its
// alternative key, trimmed. Clicks: the element description when not blank. Drags: the lead,
// the first description, the connector and the second, when neither is blank. Any other kind:
// none. The instruction is copied unchanged. Pure, never fails.
PreparedInstruction describePointerTarget(const ActionInstruction& instruction);

}  // namespace kestrune
