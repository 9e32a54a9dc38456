#pragma once

// How executed steps are told back to the model: one history line per step for the memory
// module's request, and the one-clause summary of a step's outcome text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/batch_types.h"

namespace kestrune {

// One line of labelled parts joined by " | ": the index; the kind's name as the plan gave it;
// the step's primary parameter (scroll: its area; drag: the first present of the two
// descriptions and their alternatives; any other kind: the first present of "intent", the
// display text and "label"), cleaned to one line; a scroll's direction; the application; the
// step text as it stands; and for a step that did not succeed the failed status, its outcome
// text and its observation text (not the high-demand refusal). Empty values drop their part.
std::string executedStepsHistoryText(const ExecutedBatchStep& step);

// One history line per executed step, in order.
std::vector<std::string> executedStepLines(const std::vector<ExecutedBatchStep>& steps);

// A copy of the last executed step, or nothing for none.
std::optional<ExecutedBatchStep> lastExecutedBatchStep(const std::vector<ExecutedBatchStep>& steps);

// The text trimmed of white space and line ends at both ends, without code fences, with every
// CR, LF and tab as one space, trimmed again.
std::string singleLineText(std::string_view text);

// Whether the lower-cased text begins with one of the two boilerplate texts (the high-demand
// refusal, alone or inside a failed outcome).
bool isBoilerplateOutcomeText(std::string_view text);

// The summary of an outcome text: without the outcome label and the raw outcome name before the
// first ":"; empty for boilerplate; the last failure of a launch; what follows the quoted value
// of a rejected scroll direction (else the fixed hint); otherwise the text trimmed.
std::string outcomeSummaryText(std::string_view outcomeText);

}  // namespace kestrune
