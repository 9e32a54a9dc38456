#pragma once

// Turns the decision module's answer text into a validated decision, or into a DecisionError
// whose message lists every problem (and, for a coordinate off the grid, carries the retry
// feedback for the model). The decision stream uses the same conversion and validation for a
// decision that arrives before the stream ends.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/decision/decision_error.h"
#include "backend/decision/decision_models.h"
#include "backend/decision/usage_records.h"
#include "foundation/json.h"
#include "platform/display.h"

namespace kestrune::DecisionModule {


// Cleans, parses and validates an answer. The reasoning text comes from the thinking-usage
// record that the stream filled for this request. Throws DecisionError only.
Decision parseDecision(std::string_view answer, platform::Display& display,
                                                       const ThinkingUsageRecord& usage = latestThinkingUsage());

// The parameter map of a "parameters" object; never fails. A JSON null becomes the empty text,
// so a required parameter given as null counts as missing.
ParameterMap decisionDictionary(const json::Value& parameters);

// Checks that the kind is known and its parameters complete and well formed; throws
// DecisionError (invalidAnswer) with every problem found. The scroll rectangle is resolved
// against the main display.
void validateDirectAction(std::string_view actionType, const ParameterMap& parameters, platform::Display& display);

// validateDirectAction, with a failure that put a coordinate off the grid turned into
// rejectedAnswer carrying the retry feedback. Both the final decoding and the decision handed
// over while the answer streams validate this way, so the same answer fails the same way.
void validateDecidedAction(std::string_view actionType, const ParameterMap& parameters, platform::Display& display);

// A JSON string, boolean or number as text; nullopt for anything else.
std::optional<std::string> anyToText(const json::Value& value);
// The first of the keys whose member gives a text, untrimmed.
std::optional<std::string> firstText(const json::Value& object, std::initializer_list<std::string_view> keys);
// The member's text, trimmed; nullopt when missing, not text or blank.
std::optional<std::string> trimmedText(const json::Value& object, std::string_view key);
std::optional<double> numberParameter(const std::optional<std::string>& value);
// "true"/"yes"/"1" and "false"/"no"/"0", trimmed and in any letter case.
std::optional<bool> booleanParameter(const std::optional<std::string>& value);
void appendMissingParameters(std::vector<std::string>& problems, const ParameterMap& parameters,
                             std::initializer_list<std::string_view> required);
void appendMissingTarget(std::vector<std::string>& problems, const ParameterMap& parameters);
std::string intentText(const ParameterMap& parameters, std::string_view fallback);
std::optional<Decision::ImportantInfoForFutureSteps> importantInfo(const json::Value* value);

}  // namespace kestrune::DecisionModule
