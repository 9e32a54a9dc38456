/*
 * Produces the memory text and the memory entry of a finished batch. The memory route sends the
 * batch's history lines and the earlier memories to the gateway and parses the answer; any
 * std::exception falls back to a sentence describing the last executed step, or to a fixed text.
 * The batch's stop reason decides whether the entry succeeded, and a failure's message becomes the
 * text shown to the user through case-insensitive prefix matching.
 */
#include "orchestrator/memory_follow_up_step.h"

#include <exception>

#include "backend/gateway.h"
#include "backend/memory/memory_follow_up.h"
#include "foundation/text.h"
#include "orchestrator/history_lines.h"
#include "orchestrator/outcome_texts.h"

namespace kestrune {
namespace {

namespace ot = outcome_texts;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The gateway is captured by reference and must outlive the returned call.
MemoryRouteCall memoryRouteOf(BackendGateway& gateway) {
  return [&gateway](const std::vector<std::string>& lines, const std::vector<std::string>& previous,
                    const std::string& requestText, std::stop_token stop) {
    return gateway.callMemoryRoute(lines, previous, requestText, std::move(stop));
  };
}

std::string requestMemoryFollowUp(const MemoryRouteCall& route, const BatchExecutionResult& result,
                                  const std::string& requestText, const std::vector<std::string>& previousMemories,
                                  std::stop_token stop) {
  const std::vector<std::string> lines = executedStepLines(result.executedSteps);
  try {
    // Both the route and the parsing get the stop token; only exceptions derived from
    // std::exception are caught here, others propagate.
    return MemoryFollowUp::parseResponse(route(lines, previousMemories, requestText, stop), stop);
  } catch (const std::exception&) {
    // Any failure of the route or of its answer: the memory is the description of the batch.
  }
  return fallbackMemoryText(result);
}

std::string fallbackMemoryText(const BatchExecutionResult& result) {
  std::vector<ActionStep> steps;
  steps.reserve(result.executedSteps.size());
  for (const auto& executed : result.executedSteps) steps.push_back(executed.step);
  // No executed steps, or a last step with a blank type and text, give no description, and the
  // fixed fallback memory is used.
  if (auto description = descriptionText(steps); description && !description->empty()) return *description;
  return std::string(ot::fallbackMemory);
}

std::optional<std::string> descriptionText(const std::vector<ActionStep>& steps) {
  if (steps.empty()) return std::nullopt;
  const std::string kind = text::trimWhitespaceAndNewlines(steps.back().actionType);
  const std::string target = text::trimWhitespaceAndNewlines(steps.back().text);
  // E.g. type "click" and text "Save" give the lead-in, "click", the connector, "Save" and a
  // period; a blank type uses the text-only lead-in.
  if (kind.empty() && target.empty()) return std::nullopt;
  std::string sentence;
  if (kind.empty()) {
    sentence = std::string(ot::descriptionTextOnlyLeadIn) + target;
  } else {
    sentence = std::string(ot::descriptionLeadIn) + kind;
    if (!target.empty()) sentence += std::string(ot::descriptionConnector) + target;
  }
  sentence += '.';
  return sentence;
}

std::string userFacingStopText(std::string_view failureMessage) {
  std::string trimmed = text::trimWhitespaceAndNewlines(failureMessage);
  // Checks run in order: boilerplate first, then the known prefixes case-insensitively; missing
  // user text and an empty batch yield empty text, and only a message that is empty after trimming
  // gets the empty-failure text.
  if (isBoilerplateOutcomeText(trimmed)) return std::string(ot::busyFailureText);
  const std::string lower = text::lowercased(trimmed);
  if (startsWith(lower, text::lowercased(ot::noReceiptSummary))) return std::string(ot::noReceiptFailureText);
  if (startsWith(lower, text::lowercased(ot::missingUserTextBeginning))) return std::string();
  if (startsWith(lower, text::lowercased(ot::emptyBatchMessage))) return std::string();
  if (startsWith(lower, text::lowercased(ot::appLockRefusalPrefix))) return std::string(ot::appLockFailureText);
  if (trimmed.empty()) return std::string(ot::emptyFailureText);
  return trimmed;
}

// Scans newest first and returns the memory of the most recent entry whose flag says succeeded; an
// entry left at the default flag counts.
std::optional<std::string> lastFlaggedEntryTitle(const std::vector<MemoryEntry>& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->succeeded) return it->memory;
  }
  return std::nullopt;
}

// Only these four reasons count as failures; every other reason records the batch as succeeded.
bool isFailedStopReason(BatchStopReason reason) {
  switch (reason) {
    case BatchStopReason::executionFailed:
    case BatchStopReason::policyBlocked:
    case BatchStopReason::appLockBlocked:
    case BatchStopReason::emptyBatch:
      return true;
    default:
      return false;
  }
}

MemoryEntry batchMemoryEntry(const BatchExecutionResult& result, const ActionStep& plannedStep, std::string memory) {
  const auto last = lastExecutedBatchStep(result.executedSteps);
  // With no executed step, the planned step supplies the action type and step text.
  const ActionStep& recorded = last ? last->step : plannedStep;
  MemoryEntry entry;
  entry.memory = std::move(memory);
  entry.actionType = recorded.actionType;
  entry.stepText = recorded.text;
  entry.succeeded = !isFailedStopReason(result.stopReason);
  if (entry.succeeded) {
    entry.outcome = std::string(ot::succeededOutcomeWord);
    entry.failureText = std::string();
  } else {
    entry.outcome = std::string(ot::failedOutcomeWord);
    // The failure message is the last executed step's summary; without steps, the batch message,
    // else the stop reason's raw name.
    std::string message = last ? last->outcome.summary
                               : result.message.value_or(std::string(rawValue(result.stopReason)));
    entry.failureText = userFacingStopText(message);
  }
  return entry;
}

std::vector<ShellCommandExecutionReport> takeShellCommandReports(Executor& executor) {
  return executor.takeShellCommandReports();
}

}  // namespace kestrune
