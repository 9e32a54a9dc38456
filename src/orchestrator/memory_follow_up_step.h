#pragma once

// After each batch the run asks the memory module to condense what the batch did into one short
// memory text and remembers it as one entry of the run memory. This holds that follow-up with
// its fallback when the module gives nothing usable, the entry of a batch, the texts it is made
// of, the lookup of the last successful memory, and the hand-over of the executor's shell
// reports.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "execution/executor.h"
#include "execution/shell_command_report.h"
#include "orchestrator/batch_types.h"
#include "orchestrator/memory_entry.h"

namespace kestrune {

class BackendGateway;

// The memory route: the executed-step lines, the previous memory texts and the request text in,
// the answer body out; throws on any failure.
using MemoryRouteCall = std::function<std::string(const std::vector<std::string>& executedStepLines,
                                                  const std::vector<std::string>& previousMemories,
                                                  const std::string& requestText, std::stop_token stop)>;

// The gateway's memory route.
MemoryRouteCall memoryRouteOf(BackendGateway& gateway);

// The memory text of a batch: the memory module's answer to the batch's history lines, the
// previous memory texts (in log order) and the request text; when the call or its answer fails
// (a stop during the request included), the description of the batch's last executed step, or
// the fixed fallback text when there is none. Never fails.
std::string requestMemoryFollowUp(const MemoryRouteCall& route, const BatchExecutionResult& result,
                                  const std::string& requestText, const std::vector<std::string>& previousMemories,
                                  std::stop_token stop = {});

// The memory text of a batch when the memory module is not asked or gives nothing usable: the
// description of the batch's last executed step, or the fixed fallback text when there is none.
std::string fallbackMemoryText(const BatchExecutionResult& result);

// One sentence about the last step of the list: its kind and text (each trimmed), or whichever
// of them is not blank; nothing for an empty list or a step whose kind and text are both blank.
std::optional<std::string> descriptionText(const std::vector<ActionStep>& steps);

// The failure text recorded for a failed batch, from a failure message (a step's outcome text or
// the batch's message): a short text of its own for the high-demand boilerplate, a step without
// receipt and the application lock's refusal; empty for the empty-batch message and a question or
// note without text; otherwise the message trimmed, or a fixed text when that is empty.
std::string userFacingStopText(std::string_view failureMessage);

// The memory text of the last entry whose succeeded flag is set (markers are); nothing when
// there is none.
std::optional<std::string> lastFlaggedEntryTitle(const std::vector<MemoryEntry>& entries);

// Whether a batch that stopped for this reason counts as failed in the run memory.
bool isFailedStopReason(BatchStopReason reason);

// The entry of a batch with its memory text: recorded under its last executed step, or under the
// planned step when none ran; failed for execution_failed, policy_blocked, app_lock_blocked and
// empty_batch (with the failure text of the last executed step's outcome text, else of the
// batch's message, else of the stop reason's raw value), succeeded otherwise.
MemoryEntry batchMemoryEntry(const BatchExecutionResult& result, const ActionStep& plannedStep, std::string memory);

// Hands over the shell reports that the executor collected since the last hand-over and leaves
// it none; an executor other than the system executor has none.
std::vector<ShellCommandExecutionReport> takeShellCommandReports(Executor& executor);

}  // namespace kestrune
