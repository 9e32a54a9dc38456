/*
 * Builds a PreparedInstruction that copies the step and adds a text naming its pointer target from
 * the step's own parameters: the trimmed intent or label of a click, or for a drag the lead, both
 * trimmed descriptions and the connector joined in order; other kinds and blank descriptions leave
 * it empty, and the confidence is never set here.
 */
#include "orchestrator/pointer_target_description.h"

#include <map>
#include <string_view>

#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/outcome_texts.h"

namespace kestrune {
namespace {

std::string description(const std::map<std::string, std::string>& parameters, std::string_view primary,
                        std::string_view alternative) {
  auto it = parameters.find(std::string(primary));
  // The alternative key is consulted only when the primary is absent, so a blank primary gives an
  // empty description even when the alternative has text.
  if (it == parameters.end()) it = parameters.find(std::string(alternative));
  if (it == parameters.end()) return std::string();
  return text::trimWhitespaceAndNewlines(it->second);
}

}  // namespace

PreparedInstruction describePointerTarget(const ActionInstruction& instruction) {
  PreparedInstruction prepared{instruction, std::nullopt, std::nullopt};
  const auto& parameters = instruction.parameters;
  switch (instruction.type.kind()) {
    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick: {
      std::string element = description(parameters, keys::intent, keys::label);
      if (!element.empty()) prepared.targetDescription = std::move(element);
      break;
    }
    case ActionType::Kind::mouseDragAndDrop: {
      const std::string from = description(parameters, keys::fromIntent, keys::fromLabel);
      const std::string to = description(parameters, keys::toIntent, keys::toLabel);
      // Both ends must be described; a drag with one blank end gets no description rather than
      // half of one.
      if (!from.empty() && !to.empty()) {
        std::string joined(outcome_texts::dragDescriptionLead);
        joined += from;
        joined += outcome_texts::dragDescriptionConnector;
        joined += to;
        prepared.targetDescription = std::move(joined);
      }
      break;
    }
    default:
      break;
  }
  return prepared;
}

}  // namespace kestrune
