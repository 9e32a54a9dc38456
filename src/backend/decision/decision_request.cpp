/*
 * Runs one decision turn: streams the answer through the gateway, decodes it, and falls back on
 * the decision handed over mid-stream when the final text fails to decode. It also derives the
 * report that a statusNote or inputNeeded decision posts to the user, with its title chosen by the
 * kind.
 */
#include "backend/decision/decision_request.h"

#include "backend/decision/answer_decoding.h"
#include "backend/gateway.h"
#include "foundation/action_vocabulary.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune::DecisionModule {

Decision requestDecision(BackendGateway& gateway, platform::Display& display,
                                                 const DecisionRequest& request,
                                                 const EarlyDecisionCallback& onEarlyDecision, std::stop_token stop) {
  const DecisionStreamResult streamed =
      gateway.streamDecision(request, display, onEarlyDecision, std::move(stop));
  Decision decision;
  try {
    decision = parseDecision(streamed.text, display);
  } catch (const DecisionError& finalError) {
    // With no handed-over decision, or one whose text equals the final text, a second parse would
    // fail the same way, so the original error is rethrown.
    if (!streamed.handedOverText || *streamed.handedOverText == streamed.text) throw;
    try {
      decision = parseDecision(*streamed.handedOverText, display);
    } catch (const DecisionError&) {
      // The final text's error is thrown, not the fallback's.
      throw finalError;
    }
  }
  return decision;
}

std::optional<DecisionReport> assistantReportOf(const Decision& decision) {
  std::optional<std::string> text = reportText(decision);
  if (!text || text->empty()) return std::nullopt;
  // reportText gives text only when directAction is set, so an action is present here.
  const bool question =
      ActionType::fromRawValue(decision.directAction->actionType).kind() == ActionType::Kind::inputNeeded;
  return DecisionReport{std::string(question ? decision_texts::questionReportTitle : decision_texts::statusReportTitle),
                        std::move(*text)};
}

std::optional<std::string> reportText(const Decision& decision) {
  if (!decision.directAction) return std::nullopt;
  std::string_view key;
  switch (ActionType::fromRawValue(decision.directAction->actionType).kind()) {
    case ActionType::Kind::statusNote:
      key = keys::message;
      break;
    case ActionType::Kind::inputNeeded:
      key = keys::question;
      break;
    default:
      return std::nullopt;
  }
  const auto value = parameterValue(decision.directAction->parameters, key);
  if (!value) return std::nullopt;
  return text::trimWhitespaceAndNewlines(*value);
}

}  // namespace kestrune::DecisionModule
