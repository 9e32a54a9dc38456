/*
 * Checks validateCoordinates, which returns retry feedback only when a click, drag or scroll
 * answer puts a number off the 0 to 1000 grid, and the helpers it uses to test and print numbers
 * and to summarise the rejected answer. listedProblems pulls the numbered problem lines out of the
 * feedback, so most cases compare just those, while one golden test fixes the whole text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backend/decision/coordinate_validation.h"

namespace kestrune::DecisionModule {
namespace {

// The problems the feedback lists, one per line after "Why it was rejected:".
std::vector<std::string> listedProblems(const std::optional<std::string>& feedback) {
  std::vector<std::string> out;
  if (!feedback) return out;
  const std::string head = "Why it was rejected:\n";
  const auto start = feedback->find(head);
  const auto end = feedback->find("\n\nThe rule you broke:");
  // A marker line rather than an empty list, so feedback without the expected sections cannot pass
  // as no problems.
  if (start == std::string::npos || end == std::string::npos) return {"<malformed feedback>"};
  std::string block = feedback->substr(start + head.size(), end - start - head.size());
  std::size_t pos = 0;
  while (true) {
    const auto nl = block.find('\n', pos);
    // The block has no trailing newline, so its last line is taken when find returns npos.
    out.push_back(block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

TEST(DecisionCoordinateValidation, ProblemsByKind) {
  struct Case {
    const char* name;
    std::string actionType;
    ParameterMap parameters;
    std::vector<std::string> problems;  // empty: no feedback at all
  };
  // Values are truncated toward zero before the range test: 1000.7 gives 1000 and -0.4 gives 0,
  // both on the grid, while -1 and 1001 are off. Missing or non-numeric values, kind names not
  // spelled exactly and kinds without coordinates give no feedback; fromY is listed before toX
  // although toX is given first.
  const std::vector<Case> cases = {
      {"edges pass", "mouseLeftClick", {{"x", "1000"}, {"y", "0"}}, {}},
      {"truncated to 1000", "mouseLeftClick", {{"x", "1000.7"}, {"y", "5"}}, {}},
      {"just below zero truncates to 0", "mouseRightClick", {{"x", "-0.4"}, {"y", "5"}}, {}},
      {"1001", "mouseLeftClick", {{"x", "1001"}, {"y", "5"}}, {"1. x was 1001 \u2014 it must be between 0 and 1000."}},
      {"-1", "mouseDoubleLeftClick", {{"x", "-1"}, {"y", "5"}}, {"1. x was -1 \u2014 it must be between 0 and 1000."}},
      {"blanks around the number", "mouseLeftClick", {{"x", " 5 "}, {"y", "\t2000\n"}},
       {"1. y was 2000 \u2014 it must be between 0 and 1000."}},
      {"missing or not a number is not judged here", "mouseLeftClick", {{"y", "abc"}}, {}},
      {"drag in key order", "mouseDragAndDrop", {{"toX", "1500"}, {"fromY", "1200.5"}, {"fromX", "3"}},
       {"1. fromY was 1200.5 \u2014 it must be between 0 and 1000.",
        "2. toX was 1500 \u2014 it must be between 0 and 1000."}},
      {"lower-case kind is not tested", "mouseleftclick", {{"x", "5000"}}, {}},
      {"alias is not tested", "click", {{"x", "5000"}}, {}},
      {"typeText is not tested", "typeText", {{"x", "5000"}, {"y", "5000"}}, {}},
      {"scroll right edge", "scrollUpDown", {{"scrollArea", R"({"x":800,"y":0,"width":300,"height":10})"}},
       {"1. scrollArea.x + scrollArea.width was 800 + 300 = 1100, but that sum must not exceed 1000. The "
        "rectangle ran off the right edge of the screen."}},
      {"scroll sum may equal 1000", "scrollUpDown", {{"scrollArea", R"({"x":700,"y":0,"width":300,"height":1000})"}},
       {}},
      {"zero width: only the width problem", "scrollUpDown",
       {{"scrollArea", R"({"x":900,"y":0,"width":0,"height":10})"}},
       {"1. scrollArea.width was 0 \u2014 it must be greater than 0."}},
      {"string members read as numbers", "scrollUpDown",
       {{"scrollArea", R"({"x":"10","y":" 990 ","width":"5","height":"20.5"})"}},
       {"1. scrollArea.y + scrollArea.height was 990 + 20.5 = 1010.5, but that sum must not exceed 1000. The "
        "rectangle ran off the bottom edge of the screen."}},
      {"a missing member: nothing at all", "scrollUpDown", {{"scrollArea", R"({"x":5000,"y":0,"width":10})"}}, {}},
      {"not an object: nothing", "scrollUpDown", {{"scrollArea", "[1,2,3,4]"}}, {}},
      {"three problems in check order", "scrollUpDown",
       {{"scrollArea", R"({"x":800,"y":-1,"width":300,"height":"0"})"}},
       {"1. scrollArea.y was -1 \u2014 it must be between 0 and 1000.",
        "2. scrollArea.height was 0 \u2014 it must be greater than 0.",
        "3. scrollArea.x + scrollArea.width was 800 + 300 = 1100, but that sum must not exceed 1000. The "
        "rectangle ran off the right edge of the screen."}},
  };
  // Scroll members are read as numbers even from string text with blanks; a missing member or an
  // area that is no object stops the check, a zero width is its own problem, and problems follow
  // check order with ranges and sizes before the edge sums.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto feedback = validateCoordinates(c.actionType, c.parameters);
    EXPECT_EQ(feedback.has_value(), !c.problems.empty());
    EXPECT_EQ(listedProblems(feedback), c.problems);
  }
}

// Values that no 64-bit integer can hold are off the grid: the check completes and names them.
TEST(DecisionCoordinateValidation, NonFiniteAndHugeValuesAreOffTheGrid) {
  struct Case {
    std::string x;
    std::string problem;
  };
  // -infinity prints as -inf, and 2^63, which no signed 64-bit integer holds, prints with six
  // significant digits.
  const std::vector<Case> cases = {
      {"nan", "1. x was nan \u2014 it must be between 0 and 1000."},
      {"inf", "1. x was inf \u2014 it must be between 0 and 1000."},
      {"-infinity", "1. x was -inf \u2014 it must be between 0 and 1000."},
      {"1e300", "1. x was 1e+300 \u2014 it must be between 0 and 1000."},
      {"-9.3e18", "1. x was -9.3e+18 \u2014 it must be between 0 and 1000."},
      {"9223372036854775808", "1. x was 9.22337e+18 \u2014 it must be between 0 and 1000."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(listedProblems(validateCoordinates("mouseLeftClick", {{"x", c.x}, {"y", "1"}})),
              std::vector<std::string>{c.problem});
  }
  // The same in a scroll rectangle, where the sum is computed on the untruncated numbers.
  EXPECT_EQ(listedProblems(validateCoordinates(
                "scrollUpDown", {{"scrollArea", R"({"x":"nan","y":"inf","width":10,"height":"1e400"})"}})),
            std::vector<std::string>{})
      << "1e400 is no number by the number-text rule, so the rectangle is not judged";
  // No right-edge line appears for x, whose sum with the width is nan; inf plus 5 stays inf and is
  // listed.
  EXPECT_EQ(listedProblems(validateCoordinates(
                "scrollUpDown", {{"scrollArea", R"({"x":"nan","y":"inf","width":10,"height":5})"}})),
            (std::vector<std::string>{
                "1. scrollArea.x was nan \u2014 it must be between 0 and 1000.",
                "2. scrollArea.y was inf \u2014 it must be between 0 and 1000.",
                "3. scrollArea.y + scrollArea.height was inf + 5 = inf, but that sum must not exceed 1000. The "
                "rectangle ran off the bottom edge of the screen."}));

  EXPECT_FALSE(isOnGrid(std::numeric_limits<double>::quiet_NaN()));
  // 9223372036854775807 rounds to 2^63 as a double, just past the largest signed 64-bit integer.
  EXPECT_FALSE(isOnGrid(9223372036854775807.0));
  EXPECT_FALSE(isOnGrid(-std::numeric_limits<double>::infinity()));
  // -0.999 truncates to 0 and so stays on the grid.
  EXPECT_TRUE(isOnGrid(-0.999));
  EXPECT_FALSE(isOnGrid(1001.0));
}

TEST(DecisionCoordinateValidation, GridNumberText) {
  // Whole numbers below 1e15 print in full and from 1e15 in exponent form; -0.0 prints as 0;
  // others keep six significant digits, so 123456.7 prints as 123457.
  const std::vector<std::pair<double, std::string>> cases = {
      {1200, "1200"}, {-3, "-3"}, {0, "0"}, {-0.0, "0"}, {1000.5, "1000.5"}, {0.25, "0.25"},
      {1.5e15, "1.5e+15"}, {1e15, "1e+15"}, {999999999999999, "999999999999999"}, {123456.7, "123457"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(gridNumberText(value), text) << value;
}

TEST(DecisionCoordinateValidation, FullFeedbackGolden) {
  const ParameterMap parameters = {
      {"scrollArea", R"({"x":800,"y":0,"width":300,"height":50})"},
      {"direction", "down"},
      {"intent", " Scroll the file list "},
      {"confidence", "0.8"},
  };
  // The summary line keeps intent untrimmed, shows scrollArea as given and leaves confidence out.
  const std::string expected =
      "Your answer for THIS SAME step was rejected before execution. Nothing was clicked, scrolled or changed "
      "\u2014 the screen and the memory below are exactly as they were. This is a retry of the same step, not a "
      "new one.\n"
      "\n"
      "Your rejected answer:\n"
      "actionType=scrollUpDown | scrollArea={\"x\":800,\"y\":0,\"width\":300,\"height\":50} | direction=down | "
      "intent= Scroll the file list \n"
      "\n"
      "Why it was rejected:\n"
      "1. scrollArea.x + scrollArea.width was 800 + 300 = 1100, but that sum must not exceed 1000. The rectangle "
      "ran off the right edge of the screen.\n"
      "\n"
      "The rule you broke:\n"
      "All coordinates are normalized to a 0...1000 grid, where 0 is the left/top edge and 1000 is the "
      "right/bottom edge of the screen. For scrollUpDown, scrollArea.x and scrollArea.y are the LEFT and TOP "
      "edge of the rectangle, not its center, so x + width and y + height must each stay at or below 1000.\n"
      "\n"
      "Answer this step again with corrected coordinates. Do not repeat the rejected numbers.";
  EXPECT_EQ(validateCoordinates("scrollUpDown", parameters), expected);
}

TEST(DecisionCoordinateValidation, RejectedAnswerSummaryOrder) {
  // Given in mixed order, the summary puts x, y, fromX, fromY, toX, toY and then intent, drops
  // keys outside that list such as other, and keeps values untrimmed.
  const ParameterMap parameters = {{"toY", "4"}, {"intent", "drag"}, {"fromX", "1"}, {"y", " 2 "},
                                   {"x", "1"},   {"fromY", "2"},      {"toX", "3"},   {"other", "z"}};
  EXPECT_EQ(rejectedAnswerSummary("mouseDragAndDrop", parameters),
            "actionType=mouseDragAndDrop | x=1 | y= 2  | fromX=1 | fromY=2 | toX=3 | toY=4 | intent=drag");
  // With no parameters only the kind remains.
  EXPECT_EQ(rejectedAnswerSummary("typeText", {}), "actionType=typeText");
}

}  // namespace
}  // namespace kestrune::DecisionModule
