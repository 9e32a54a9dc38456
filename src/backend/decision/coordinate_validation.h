#pragma once

// Whether a rejected decision put a pointer position off the 0 to 1000 grid, and the retry
// feedback that tells the model so.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/decision/decision_models.h"
#include "foundation/json.h"

namespace kestrune::DecisionModule {


inline constexpr int kGridMaximum = 1000;

// The retry feedback for an action with a coordinate off the grid; nullopt when there is none
// or the kind (compared exactly) has no coordinates.
std::optional<std::string> validateCoordinates(std::string_view actionType, const ParameterMap& parameters);

std::vector<std::string> gridProblems(const ParameterMap& parameters, const std::vector<std::string_view>& keys);
std::optional<std::string> gridKeyProblem(std::string_view key, const ParameterMap& parameters);
std::vector<std::string> scrollAreaProblems(const ParameterMap& parameters);

// A number from a parameter text (trimmed, then the number-text rule) or from a JSON member
// (a number, or a string holding number text). Anything else gives nullopt.
std::optional<double> numberValue(const std::optional<std::string>& value);
std::optional<double> numberValue(const json::Value* value);

// Whether the number, truncated toward zero, lies in 0...1000. Values that cannot be truncated
// to a 64-bit integer (infinite, not a number, huge) are off the grid.
bool isOnGrid(double value);

// Whole numbers below 10^15 in magnitude as integers, anything else as "%g" would write it.
std::string gridNumberText(double value);

std::string rejectedAnswerSummary(std::string_view actionType, const ParameterMap& parameters);
std::string rejectedAnswerFeedback(std::string_view actionType, const ParameterMap& parameters,
                                   const std::vector<std::string>& problems);

}  // namespace kestrune::DecisionModule
