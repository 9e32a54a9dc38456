/*
 * Tests computeAdaptiveScrollStep, which turns a direction and a parameter map into a signed line
 * count and the name of the rule that chose it: a usable scroll-area height wins, a line count is
 * the fallback, and with neither it throws AdaptiveScrollStepError. Up gives positive lines, down
 * negative ones, and any other direction zero.
 */
#include "execution/scroll_step.h"

#include <gtest/gtest.h>

#include "foundation/parameter_keys.h"

namespace kestrune {
namespace {

using Map = ParameterMap;

// Only the height is set, so the margin ratio and the minimum margin take their defaults.
Map lengthOnly(const std::string& h) { return {{std::string(keys::scrollAreaHeightPoints), h}}; }

TEST(AdaptiveScrollStep, WorkedLengths) {
  // Lines are (height − margin) / 38.5, rounded and held to 4..30: with the default ratio 0.15, a
  // height of 600 keeps 90 and gives 510 / 38.5 ≈ 13.2, so 13, while 1500 gives 33 and is capped
  // at 30.
  const std::pair<const char*, int> cases[] = {{"40", 4},   {"100", 4}, {"200", 4},   {"300", 7},
                                               {"400", 9},  {"600", 13}, {"1000", 22}, {"1500", 30},
                                               {" 600 ", 13}, {"30", 4}};
  for (const auto& [h, lines] : cases) {
    EXPECT_EQ(computeAdaptiveScrollStep("up", lengthOnly(h)).lines, lines) << h;
    EXPECT_EQ(computeAdaptiveScrollStep("down", lengthOnly(h)).lines, -lines) << h;
    EXPECT_EQ(computeAdaptiveScrollStep("down", lengthOnly(h)).rule, scroll_step::ruleLength);
  }
}

TEST(AdaptiveScrollStep, MarginsRoundingHalfAwayFromZero) {
  // With no margin all 404.25 points count, and 404.25 / 38.5 is exactly 10.5, which rounds away
  // from zero.
  Map p = lengthOnly("404.25");
  p[std::string(keys::scrollMarginRatio)] = "0";
  p[std::string(keys::scrollMinimumMargin)] = "0";
  EXPECT_EQ(computeAdaptiveScrollStep("up", p).lines, 11);  // v = 10.5 exactly
  EXPECT_EQ(computeAdaptiveScrollStep("down", p).lines, -11);

  // A margin ratio with a leading blank is not a number: 0.15 stands.
  Map padded = lengthOnly("600");
  padded[std::string(keys::scrollMarginRatio)] = " 0.2";
  EXPECT_EQ(computeAdaptiveScrollStep("down", padded).lines, -13);
  padded[std::string(keys::scrollMarginRatio)] = "0.2";
  EXPECT_EQ(computeAdaptiveScrollStep("down", padded).lines, -12);  // keep 120, v = 12.47
}

TEST(AdaptiveScrollStep, Directions) {
  const Map p = lengthOnly("600");
  // Direction is trimmed and matched without case, but other words are not accepted.
  EXPECT_EQ(computeAdaptiveScrollStep("  down\n", p).lines, -13);
  EXPECT_EQ(computeAdaptiveScrollStep("UP", p).lines, 13);
  for (const char* other : {"upward", "left", ""}) {
    // Without parameters too: nothing is read and nothing thrown.
    const AdaptiveScrollStep step = computeAdaptiveScrollStep(other, {});
    EXPECT_EQ(step.lines, 0) << other;
    EXPECT_EQ(step.rule, scroll_step::ruleUnknownDirection);
  }
}

TEST(AdaptiveScrollStep, LineCountPath) {
  // A line count is trimmed, may carry a plus sign, and is held to the same 4..30 range as
  // lengths.
  const std::pair<const char*, int> counts[] = {{"12", 12}, {"2", 4}, {"50", 30}, {" 7 ", 7}, {"+7", 7}};
  for (const auto& [count, lines] : counts) {
    const Map p{{std::string(keys::scrollLineCount), count}};
    EXPECT_EQ(computeAdaptiveScrollStep("up", p).lines, lines) << count;
    EXPECT_EQ(computeAdaptiveScrollStep("up", p).rule, scroll_step::ruleLineCount);
  }
  // Lengths that are not usable fall back to the line count.
  for (const char* h : {"0", "-5", "abc", "", "  ", "inf", "nan", "1e999"}) {
    Map p = lengthOnly(h);
    p[std::string(keys::scrollLineCount)] = "12";
    EXPECT_EQ(computeAdaptiveScrollStep("down", p).lines, -12) << h;
  }
  // The length wins over a line count.
  Map both = lengthOnly("600");
  both[std::string(keys::scrollLineCount)] = "20";
  EXPECT_EQ(computeAdaptiveScrollStep("up", both).lines, 13);
}

TEST(AdaptiveScrollStep, MissingValue) {
  // A count must be a positive whole number that fits in int32, so a fraction, zero, a negative,
  // 2147483648 or a bare sign counts as missing, as does a zero height with no count.
  const Map cases[] = {{},
                       {{std::string(keys::scrollLineCount), "7.5"}},
                       {{std::string(keys::scrollLineCount), "0"}},
                       {{std::string(keys::scrollLineCount), "-3"}},
                       {{std::string(keys::scrollLineCount), "2147483648"}},
                       {{std::string(keys::scrollLineCount), "+"}},
                       {{std::string(keys::scrollAreaHeightPoints), "0"}}};
  for (const Map& p : cases) {
    try {
      computeAdaptiveScrollStep("up", p);
      ADD_FAILURE() << "no error";
    } catch (const AdaptiveScrollStepError& e) {
      EXPECT_EQ(e.kind(), AdaptiveScrollStepError::Kind::missingValue);
      EXPECT_EQ(e.description(), "No scroll length or line count.");
    }
  }
  // The largest int32 parses and is clamped to 30.
  EXPECT_EQ(computeAdaptiveScrollStep("up", {{std::string(keys::scrollLineCount), "2147483647"}}).lines, 30);
}

TEST(AdaptiveScrollStep, ExtremeValuesStayDefined) {
  struct Case {
    const char* h;
    const char* ratio;
    const char* margin;
    int lines;
  };
  // Non-finite ratio or margin parameters fall back to their defaults; when the product or the
  // difference overflows, the infinite result lands on one end of the clamp instead.
  const Case cases[] = {
      {"1e308", nullptr, nullptr, 30},     // huge height: v far above any int
      {"1e308", "1e308", nullptr, 4},      // r·h overflows to infinity: nothing left to scroll
      {"600", "inf", nullptr, 13},         // non-finite factors fall back to their defaults
      {"600", "nan", "-inf", 13},
      {"1.7e308", "-1", "-1.7e308", 30},   // h − keep overflows to infinity
      {"600", "-1e308", nullptr, 14},      // r·h overflows to minus infinity: the minimum margin stands
  };
  for (const Case& c : cases) {
    Map p = lengthOnly(c.h);
    if (c.ratio) p[std::string(keys::scrollMarginRatio)] = c.ratio;
    if (c.margin) p[std::string(keys::scrollMinimumMargin)] = c.margin;
    EXPECT_EQ(computeAdaptiveScrollStep("up", p).lines, c.lines) << c.h << " " << (c.ratio ? c.ratio : "-");
  }
}

TEST(AdaptiveScrollStepError, Descriptions) {
  // invalidValue quotes a non-empty offending text; an empty or absent one gives the general
  // plural message.
  EXPECT_EQ(AdaptiveScrollStepError::invalidValue(std::string("abc")).description(),
            "Invalid scroll step parameter: \"abc\"");
  EXPECT_EQ(AdaptiveScrollStepError::invalidValue(std::string()).description(), "Invalid scroll step parameters.");
  EXPECT_EQ(AdaptiveScrollStepError::invalidValue(std::nullopt).description(), "Invalid scroll step parameters.");
}

}  // namespace
}  // namespace kestrune
