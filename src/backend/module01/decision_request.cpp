/*
 * Asks the gateway for a stage-one decision by streaming, parses the streamed text, and posts the
 * decision's message or question as an assistant report when it has one. reportText picks which
 * parameter to show from the action kind.
 */
#include "backend/module01/decision_request.h"

#include "backend/module01/answer_decoding.h"
#include "backend/module07.h"
#include "foundation/action_vocabulary.h"
#include "foundation/diagnostics.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune::Module01 {

Module01Models::StageOneResponse requestDecision(Module07& gateway, platform::Display& display,
                                                 const Module01Models::StageOneRequest& request,
                                                 const EarlyDecisionCallback& onEarlyDecision, std::stop_token stop) {
  const DecisionStreamResult streamed =
      gateway.streamModule01Decision(request, display, onEarlyDecision, std::move(stop));
  Module01Models::StageOneResponse decision;
  try {
    decision = parseStageOneResponse(streamed.text, display);
  } catch (const Module01Error& finalError) {
    // With no handed-over text, or one equal to the final text, a second parse could only fail the
    // same way, so the first error is rethrown.
    if (!streamed.handedOverText || *streamed.handedOverText == streamed.text) throw;
    try {
      decision = parseStageOneResponse(*streamed.handedOverText, display);
    } catch (const Module01Error&) {
      // When both texts fail to parse, the error from the final text is the one reported.
      throw finalError;
    }
  }

  if (const auto text = reportText(decision)) {
    // directAction is present here, since reportText gives a text only for a decision that has
    // one.
    const bool question = ActionType::fromRawValue(decision.directAction->actionType).kind() ==
                          ActionType::Kind::inputNeeded;
    postAssistantReport(question ? Module01Texts::questionReportTitle : Module01Texts::statusReportTitle, *text,
                        Clock::system().now());
  }
  return decision;
}

std::optional<std::string> reportText(const Module01Models::StageOneResponse& decision) {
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
  // Example: a statusNote whose message is "  done " reports "done"; when the parameter is absent,
  // nothing is reported.
  const auto value = Module01Models::parameterValue(decision.directAction->parameters, key);
  if (!value) return std::nullopt;
  return text::trimWhitespaceAndNewlines(*value);
}

}  // namespace kestrune::Module01
