#pragma once

// The status notices of a decision turn: each operation sets one fixed group of the published
// properties (one snapshot, the title through the step-timing hook first). Every one of them is
// dropped once the run is stopped or superseded, so nothing a stopped run still publishes
// overwrites what the Stop published. Also the text that says where the pointer stands.

#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/orchestrator.h"
#include "orchestrator/run_types.h"
#include "platform/display.h"
#include "platform/input.h"

namespace kestrune::turn_status {

// lastObservation = an observation of the text (no receipt, now); phase planning.
void publishPlanningObservation(RunContext& run, std::string_view text);
// phase planning; stepNumber = iteration + 1; planning title; the working detail.
void beginDecisionTurn(RunContext& run);
// Planning title; the working detail.
void showPlanningStatus(RunContext& run);
// Working title; the working detail.
void showWorkingStatus(RunContext& run);
// phase error; lastErrorMessage = the high-demand text; error title; the same text as detail.
void publishDecisionFailure(RunContext& run);
// lastObservation = an observation of the high-demand text.
void publishHighDemandObservation(RunContext& run);
// phase error; lastErrorMessage = message; error title; detail = message.
void publishFailure(RunContext& run, std::string_view message);
// lastObservation = an observation of the text.
void publishObservation(RunContext& run, std::string_view text);
// phase memoryWriting; memory title; memory detail. Returns the phase that was current before.
RunPhase beginMemoryWriting(RunContext& run);
// phase memoryWriting; memory title; memory detail.
void endMemoryWriting(RunContext& run);
// phase = the given one; error title for error, else the done title; detail cleared.
void publishRunEnd(RunContext& run, RunPhase phase);
// Puts a phase back (after the memory request).
void restorePhase(RunContext& run, RunPhase phase);

// The pointer on the 0..1000 grid of the main display, "x,y" (each clamped to 0..1000 and
// rounded half away from zero); nothing without a pointer location, with an empty display or a
// position that is not finite.
std::optional<std::string> pointerLocationText(std::optional<platform::Point> location, platform::Rect bounds);
std::optional<std::string> currentPointerLocationText(platform::Input& input, platform::Display& display);

}  // namespace kestrune::turn_status
