#pragma once

// How many lines one scroll action moves: preferably the scroll area's height less a margin,
// counted in lines of 38.5 points, else an explicit line count; always 4 to 30 lines.

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/action_vocabulary.h"

namespace kestrune {

class AdaptiveScrollStepError : public std::exception {
 public:
  enum class Kind { invalidValue, missingValue };

  static AdaptiveScrollStepError invalidValue(std::optional<std::string> value) {
    return AdaptiveScrollStepError(Kind::invalidValue, std::move(value));
  }
  static AdaptiveScrollStepError missingValue() { return AdaptiveScrollStepError(Kind::missingValue, std::nullopt); }

  Kind kind() const { return kind_; }
  const std::optional<std::string>& value() const { return value_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  AdaptiveScrollStepError(Kind kind, std::optional<std::string> value);
  Kind kind_;
  std::optional<std::string> value_;
  std::string description_;
};

struct AdaptiveScrollStep {
  // Signed line count: positive for "up", negative for "down", magnitude 4 to 30; 0 when the
  // direction is neither.
  std::int32_t lines = 0;
  // Names the rule that produced the count (for diagnostics).
  std::string_view rule;
};

// Pure; throws AdaptiveScrollStepError::missingValue when neither a usable length nor a usable
// line count is in the parameters.
AdaptiveScrollStep computeAdaptiveScrollStep(std::string_view direction,
                                             const ParameterMap& parameters);

namespace scroll_step {
inline constexpr double lineUnit = 38.5;
inline constexpr double defaultMarginRatio = 0.15;
inline constexpr double defaultMinimumMargin = 45.0;
inline constexpr std::int32_t minimumLines = 4;
inline constexpr std::int32_t maximumLines = 30;

inline constexpr std::string_view ruleUnknownDirection = "direction-unknown";
static_assert(ruleUnknownDirection.size() == 17);
inline constexpr std::string_view ruleLength = "length-minus-margins";
static_assert(ruleLength.size() == 20);
inline constexpr std::string_view ruleLineCount = "line-count-from-params";
static_assert(ruleLineCount.size() == 22);
}  // namespace scroll_step

}  // namespace kestrune
