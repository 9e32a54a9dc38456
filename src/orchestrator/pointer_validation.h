#pragma once

// The last check of a pointer step before it runs: do its point (a drag's two points) land on
// the main display? A step whose numbers are marked normalized is checked as it stands; any
// other pointer step must name its application first (unless the user switched that check
// off), and its coordinate errors are then answered with the refusal text of the service.

#include <map>
#include <optional>
#include <string>

#include "foundation/action_vocabulary.h"
#include "orchestrator/step_services.h"

namespace kestrune {

// Whether the normalized-coordinates flag is set: its value, trimmed and lower-cased, is the
// flag word. A missing parameter is not set.
bool hasNormalizedCoordinatesFlag(const std::map<std::string, std::string>& parameters);

// Nothing when the step may run; otherwise the text that refuses it. Reads the setting and the
// display afresh on every call; never throws and changes nothing.
std::optional<std::string> validateStepPoint(const ActionInstruction& instruction, StepServices& services);

}  // namespace kestrune
