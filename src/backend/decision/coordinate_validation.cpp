/*
 * Checks decided pointer coordinates against the 0 to 1000 grid and writes the feedback for a
 * retry. validateCoordinates picks the keys to check by exact action type. gridProblems and
 * scrollAreaProblems each turn every fault into one sentence. rejectedAnswerFeedback numbers those
 * sentences beneath a summary of the rejected answer and a restatement of the grid rule.
 */
#include "backend/decision/coordinate_validation.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "foundation/coordinate_resolver.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune::DecisionModule {
namespace {

// The grid maximum as it is written into every message.
constexpr std::string_view kGridText = "1000";

// For example, rangeProblem("scrollArea.x", 1200) gives "scrollArea.x was 1200 — it must be
// between 0 and 1000."
std::string rangeProblem(std::string_view name, double value) {
  return std::string(name) + " was " + gridNumberText(value) + " \u2014 it must be between 0 and " + std::string(kGridText) + ".";
}

std::string sizeProblem(std::string_view name, double value) {
  return std::string(name) + " was " + gridNumberText(value) + " \u2014 it must be greater than 0.";
}

// For example, origin 900 and size 200 give "... was 900 + 200 = 1100, but that sum must not
// exceed 1000", followed by the edge sentence.
std::string extentProblem(std::string_view origin, std::string_view size, double o, double s, std::string_view edge) {
  return "scrollArea." + std::string(origin) + " + scrollArea." + std::string(size) + " was " + gridNumberText(o) +
         " + " + gridNumberText(s) + " = " + gridNumberText(o + s) + ", but that sum must not exceed " + std::string(kGridText) +
         ". The rectangle ran off the " + std::string(edge) + " edge of the screen.";
}

}  // namespace

// Numbers are read exactly as the coordinate resolver reads an axis value, so the feedback and
// the resolution never disagree on what a text means.
std::optional<double> numberValue(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return CoordinateResolver::parseAxisValue(CoordinateResolver::AxisValue(*value));
}

// A missing member gives nullopt, which makes scrollAreaProblems skip the whole rectangle.
std::optional<double> numberValue(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return CoordinateResolver::parseAxisValue(CoordinateResolver::AxisValue(*value));
}

// Truncation toward zero lets fractions just past an edge pass: -0.5 truncates to 0 and 1000.9 to
// 1000, both on the grid, while 1001 is off.
bool isOnGrid(double value) {
  if (!numbers::fitsInt64(value)) return false;
  const auto truncated = static_cast<int64_t>(value);
  return truncated >= 0 && truncated <= kGridMaximum;
}

std::string gridNumberText(double value) {
  // Whole values print as integers, so 1200 gives "1200"; 12.5 and 1e20 fall through to the
  // general format and give "12.5" and "1e+20".
  if (std::isfinite(value) && value == std::round(value) && std::fabs(value) < 1e15) {
    return numbers::integerText(static_cast<long long>(value));
  }
  // to_chars with a precision writes exactly what printf("%.6g") writes in the C locale.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, res.ptr);
}

// A missing value, or text that is not a number, gives nullopt: malformed numbers are left to the
// direct validation, and only off-grid numbers are reported here.
std::optional<std::string> gridKeyProblem(std::string_view key, const ParameterMap& parameters) {
  const auto number = numberValue(parameterValue(parameters, key));
  if (!number || isOnGrid(*number)) return std::nullopt;
  return rangeProblem(key, *number);
}

std::vector<std::string> gridProblems(const ParameterMap& parameters, const std::vector<std::string_view>& keys) {
  std::vector<std::string> problems;
  for (std::string_view key : keys) {
    if (auto problem = gridKeyProblem(key, parameters)) problems.push_back(std::move(*problem));
  }
  return problems;
}

std::vector<std::string> scrollAreaProblems(const ParameterMap& parameters) {
  // The scroll area arrives as the JSON text that decisionDictionary stored. Anything that is not
  // an object with four numeric members x, y, width and height is left to the resolver's error.
  const auto it = parameters.find(std::string(keys::scrollArea));
  if (it == parameters.end()) return {};
  const auto object = json::parse(it->second);
  if (!object || !object->is_object()) return {};
  auto member = [&](const char* name) { return numberValue(json::member(*object, name)); };
  const auto x = member("x");
  const auto y = member("y");
  const auto width = member("width");
  const auto height = member("height");
  if (!x || !y || !width || !height) return {};

  std::vector<std::string> problems;
  if (!isOnGrid(*x)) problems.push_back(rangeProblem("scrollArea.x", *x));
  if (!isOnGrid(*y)) problems.push_back(rangeProblem("scrollArea.y", *y));
  // The extent checks run only for a positive size, so a zero width yields just the size problem.
  // An origin that is off the grid can be reported together with its extent.
  if (*width <= 0) problems.push_back(sizeProblem("scrollArea.width", *width));
  if (*height <= 0) problems.push_back(sizeProblem("scrollArea.height", *height));
  if (*width > 0 && *x + *width > static_cast<double>(kGridMaximum))
    problems.push_back(extentProblem("x", "width", *x, *width, "right"));
  if (*height > 0 && *y + *height > static_cast<double>(kGridMaximum))
    problems.push_back(extentProblem("y", "height", *y, *height, "bottom"));
  return problems;
}

// Kinds are compared as exact text; any other kind gets nullopt, and the caller then rethrows the
// original error.
std::optional<std::string> validateCoordinates(std::string_view actionType, const ParameterMap& parameters) {
  std::vector<std::string> problems;
  if (actionType == "scrollUpDown") {
    problems = scrollAreaProblems(parameters);
  } else if (actionType == "mouseLeftClick" || actionType == "mouseRightClick" ||
             actionType == "mouseDoubleLeftClick") {
    problems = gridProblems(parameters, {keys::x, keys::y});
  } else if (actionType == "mouseDragAndDrop") {
    problems = gridProblems(parameters, {keys::fromX, keys::fromY, keys::toX, keys::toY});
  } else {
    return std::nullopt;
  }
  if (problems.empty()) return std::nullopt;
  return rejectedAnswerFeedback(actionType, parameters, problems);
}

// Only keys present in the map are listed, in this fixed order, each as key=value after " | ",
// following the leading actionType entry.
std::string rejectedAnswerSummary(std::string_view actionType, const ParameterMap& parameters) {
  std::string out = "actionType=" + std::string(actionType);
  for (std::string_view key : {keys::scrollArea, keys::direction, keys::x, keys::y, keys::fromX, keys::fromY,
                               keys::toX, keys::toY, keys::intent}) {
    if (auto value = parameterValue(parameters, key)) {
      out += " | ";
      out += key;
      out += '=';
      out += *value;
    }
  }
  return out;
}

// Problems are numbered from 1, one per line, as "1. first" then "2. second"; the rule text
// repeats kGridText wherever the grid maximum is named.
std::string rejectedAnswerFeedback(std::string_view actionType, const ParameterMap& parameters,
                                   const std::vector<std::string>& problems) {
  const std::string grid(kGridText);
  std::string numbered;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) numbered += '\n';
    numbered += numbers::integerText(static_cast<unsigned long long>(i + 1));
    numbered += ". ";
    numbered += problems[i];
  }
  return "Your answer for THIS SAME step was rejected before execution. Nothing was clicked, scrolled or "
         "changed \u2014 the screen and the memory below are exactly as they were. This is a retry of the same "
         "step, not a new one.\n\nYour rejected answer:\n" +
         rejectedAnswerSummary(actionType, parameters) + "\n\nWhy it was rejected:\n" + numbered +
         "\n\nThe rule you broke:\nAll coordinates are normalized to a 0..." + grid +
         " grid, where 0 is the left/top edge and " + grid +
         " is the right/bottom edge of the screen. For scrollUpDown, scrollArea.x and scrollArea.y are the LEFT "
         "and TOP edge of the rectangle, not its center, so x + width and y + height must each stay at or below " +
         grid + ".\n\nAnswer this step again with corrected coordinates. Do not repeat the rejected numbers.";
}

}  // namespace kestrune::DecisionModule
