#pragma once

// How a decision becomes a runnable step: a fresh identity, a short text naming its target, and
// its parameters completed with the display text, the purpose and, for pointer steps, the
// coordinate conventions the execution side expects. Also the reader of the scroll-context flags.

#include <optional>
#include <string_view>

#include "backend/decision/decision_models.h"
#include "orchestrator/run_types.h"

namespace kestrune {

// The step that the decision loop carries from a decision to the batch executor.
struct PlanResponse {
  ActionStep step;
};

// The step of a decision, or nothing when the decision has no direct action (the caller turns
// that into its own error, or runs nothing early). Never fails. Every call gives a new identity.
//
// Parameters written: the display text and the purpose for every step; for clicks and drags the
// coordinate space "normalized" and the normalized flag; for a scroll the flag alone. They
// replace what the model sent under those keys. The step text is the first non-blank, trimmed,
// of the application name, the bundle identifier and the kind's name; the kind's name itself is
// kept exactly as the decision spelled it, while the kind test uses the alias-tolerant parse.
std::optional<ActionStep> normalizePlanSteps(const Decision& decision);

struct ScrollContextFlags {
  bool available = false;
  bool up = false;
  bool down = false;
  bool operator==(const ScrollContextFlags&) const = default;
};

// The three flags of a stored scroll-context text (header, "=", JSON object), read by the scroll
// context's own parser. Nothing for a text without a JSON object after its first "=" (empty
// pieces skipped); a flag that is missing or not a Boolean counts as false.
std::optional<ScrollContextFlags> parseScrollContextFlags(std::string_view summary);

}  // namespace kestrune
