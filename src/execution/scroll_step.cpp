#include "execution/scroll_step.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

constexpr std::string_view kInvalidValuePrefix = "Invalid scroll step parameter: \"";
static_assert(kInvalidValuePrefix.size() == 32);
constexpr std::string_view kInvalidValueSuffix = "\"";
static_assert(kInvalidValueSuffix.size() == 1);
constexpr std::string_view kInvalidValuePlain = "Invalid scroll step parameters.";
static_assert(kInvalidValuePlain.size() == 31);
constexpr std::string_view kMissingValue = "No scroll length or line count.";
static_assert(kMissingValue.size() == 31);

std::optional<std::string_view> lookup(const ParameterMap& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  if (it == parameters.end()) return std::nullopt;
  return std::string_view(it->second);
}

// A finite number, or the default when the key is absent, its text is not exactly a number, or
// the number is infinite or not a number (such a factor would make the step meaningless).
double finiteFactor(const ParameterMap& parameters, std::string_view key, double fallback) {
  const auto value = lookup(parameters, key);
  if (!value) return fallback;
  const std::optional<double> number = numbers::parseNumberText(*value);
  return number && std::isfinite(*number) ? *number : fallback;
}

// An optional sign followed by decimal digits only, within the signed 32-bit range.
std::optional<std::int32_t> parseWholeNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : s) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t clampLines(std::int32_t n) {
  if (n < 5) n = scroll_step::minimumLines;
  if (n > scroll_step::maximumLines) n = scroll_step::maximumLines;
  return n;
}

// Rounds half away from zero and clamps, without ever converting a value that an int32 cannot
// hold (huge or infinite lengths and margins can produce one).
std::int32_t linesForValue(double v) {
  if (std::isnan(v) || v < scroll_step::minimumLines) return scroll_step::minimumLines;
  if (v > scroll_step::maximumLines) return scroll_step::maximumLines;
  return clampLines(static_cast<std::int32_t>(std::round(v)));
}

}  // namespace

AdaptiveScrollStepError::AdaptiveScrollStepError(Kind kind, std::optional<std::string> value)
    : kind_(kind), value_(std::move(value)) {
  if (kind_ == Kind::missingValue) {
    description_ = kMissingValue;
  } else if (value_ && !value_->empty()) {
    description_ = std::string(kInvalidValuePrefix) + *value_ + std::string(kInvalidValueSuffix);
  } else {
    description_ = kInvalidValuePlain;
  }
}

AdaptiveScrollStep computeAdaptiveScrollStep(std::string_view direction,
                                             const ParameterMap& parameters) {
  const std::string word = text::lowercased(text::trimWhitespaceAndNewlines(direction));
  std::int32_t sign = 0;
  if (word == "up") sign = 1;
  if (word == "down") sign = -1;
  if (sign == 0) return {0, scroll_step::ruleUnknownDirection};

  if (const auto lengthText = lookup(parameters, keys::scrollAreaHeightPoints)) {
    const std::optional<double> h = numbers::parseNumberText(text::trimWhitespaceAndNewlines(*lengthText));
    // An infinite height says nothing about the area; it takes the line-count path.
    if (h && std::isfinite(*h) && *h > 0) {
      const double r = finiteFactor(parameters, keys::scrollMarginRatio, scroll_step::defaultMarginRatio);
      const double m = finiteFactor(parameters, keys::scrollMinimumMargin, scroll_step::defaultMinimumMargin);
      const double proportional = r * *h;
      const double keep = proportional <= m ? m : proportional;
      const double v = (*h - keep) / scroll_step::lineUnit;
      return {linesForValue(v) * sign, scroll_step::ruleLength};
    }
  }

  const auto countText = lookup(parameters, keys::scrollLineCount);
  if (!countText) throw AdaptiveScrollStepError::missingValue();
  const std::optional<std::int32_t> n = parseWholeNumber(text::trimWhitespaceAndNewlines(*countText));
  if (!n || *n <= 0) throw AdaptiveScrollStepError::missingValue();
  return {clampLines(*n) * sign, scroll_step::ruleLineCount};
}

}  // namespace kestrune
