/*
 * Turns a decision's direct action into one ActionStep: it copies the action's parameters, adds
 * the planned display text and purpose, marks the coordinates of pointer and scroll steps as
 * normalized, and labels the step with its app or bundle ID; it also reads scroll context flags
 * back from a summary payload.
 */
#include "orchestrator/plan_normalisation.h"

#include <string>

#include "foundation/action_vocabulary.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "observation/ax_scroll_context_builder.h"

namespace kestrune {
namespace {

// The first of app, then bundleID, that is not blank after trimming wins; otherwise the trimmed
// action type. Example: app "  " and bundleID "x" give "x".
std::string stepText(const ParameterMap& parameters, const std::string& actionType) {
  for (std::string_view key : {keys::app, keys::bundleID}) {
    const auto it = parameters.find(std::string(key));
    if (it == parameters.end()) continue;
    std::string trimmed = text::trimWhitespaceAndNewlines(it->second);
    if (!trimmed.empty()) return trimmed;
  }
  return text::trimWhitespaceAndNewlines(actionType);
}

}  // namespace

std::optional<ActionStep> normalizePlanSteps(const Decision& decision) {
  if (!decision.directAction) return std::nullopt;
  const Decision::DirectAction& action = *decision.directAction;

  ParameterMap parameters = action.parameters;
  // These assignments overwrite any value the action's own parameters carry under the same keys.
  parameters[std::string(keys::plannedDisplayText)] = Decision::DirectAction::displayText(decision.directAction);
  parameters[std::string(keys::plannedPurpose)] = Decision::DirectAction::reasonText(decision.directAction);

  switch (ActionType::fromRawValue(action.actionType).kind()) {
    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick:
    case ActionType::Kind::mouseDragAndDrop:
      parameters[std::string(keys::coordinateSpace)] = "normalized";
      parameters[std::string(keys::normalizedCoordinates)] = std::string(keys::normalizedFlagWord);
      break;
    // A scroll gets only the normalized flag, no coordinate space; any kind not listed gets
    // neither.
    case ActionType::Kind::scrollUpDown:
      parameters[std::string(keys::normalizedCoordinates)] = std::string(keys::normalizedFlagWord);
      break;
    default:
      break;
  }

  ActionStep step;
  // A fresh random id each call, so normalising the same decision twice gives two distinct steps.
  step.id = Uuid::random();
  step.actionType = action.actionType;
  // Reads the parameters before they are moved into the step below.
  step.text = stepText(parameters, action.actionType);
  step.parameters = std::move(parameters);
  return step;
}

std::optional<ScrollContextFlags> parseScrollContextFlags(std::string_view summary) {
  const auto payload = AXScrollContextBuilder::parsePayload(summary);
  if (!payload) return std::nullopt;
  return ScrollContextFlags{payload->available, payload->canScrollUp, payload->canScrollDown};
}

}  // namespace kestrune
