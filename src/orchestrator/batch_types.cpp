#include "orchestrator/batch_types.h"

#include <array>

#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

constexpr std::array<std::string_view, 10> kStopReasonNames = {
    "user_input_requested", "user_report_success", "user_report_failed", "user_report_blocked",
    "batch_completed",      "execution_failed",    "policy_blocked",     "app_lock_blocked",
    "stopped_by_llm",       "empty_batch",
};

// The parameter's value trimmed; a missing parameter counts as the empty text.
std::string trimmedParameter(const ActionStep& step, std::string_view key) {
  const auto it = step.parameters.find(std::string(key));
  if (it == step.parameters.end()) return std::string();
  return text::trimWhitespaceAndNewlines(it->second);
}

std::optional<std::string> parameter(const ActionStep& step, std::string_view key) {
  const auto it = step.parameters.find(std::string(key));
  if (it == step.parameters.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string_view rawValue(BatchStopReason reason) { return kStopReasonNames[static_cast<std::size_t>(reason)]; }

std::optional<BatchStopReason> batchStopReasonFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kStopReasonNames.size(); ++i) {
    if (kStopReasonNames[i] == raw) return static_cast<BatchStopReason>(i);
  }
  return std::nullopt;
}

std::optional<std::string> userFacingText(const ActionStep& step, const ActionType& kind) {
  switch (kind.kind()) {
    case ActionType::Kind::statusNote: {
      std::string note = trimmedParameter(step, keys::message);
      if (note.empty()) return std::nullopt;
      // A note that also gives a reason reads like a question put as a note and is refused, but
      // only when it lacks its final flag: a note with its message and its flag is always shown,
      // whatever else the model added to it.
      const bool carriesFinalFlag = parseBoolText(parameter(step, keys::isFinalStep)).has_value();
      if (!carriesFinalFlag && step.parameters.contains(std::string(keys::reason))) return std::nullopt;
      return note;
    }
    case ActionType::Kind::inputNeeded: {
      std::string question = trimmedParameter(step, keys::question);
      const std::string reason = trimmedParameter(step, keys::reason);
      if (question.empty() || reason.empty()) return std::nullopt;
      return question;
    }
    default:
      return std::nullopt;
  }
}

std::optional<bool> parseBoolText(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string word = text::lowercased(text::trimWhitespaceAndNewlines(*value));
  if (word == "true" || word == "yes" || word == "1") return true;
  if (word == "false" || word == "no" || word == "0") return false;
  return std::nullopt;
}

}  // namespace kestrune
