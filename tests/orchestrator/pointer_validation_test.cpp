/*
 * Checks hasNormalizedCoordinatesFlag and validateStepPoint, which returns nothing or a refusal
 * text for a click or drag step's point. The fixture's StepServices supply the main-display
 * bounds, 0,0,1440,900 unless a test changes them, the application-check setting and the
 * diagnostics. Flagged steps are mapped from the 0–1000 grid onto the display and refused when
 * they fall outside it; unflagged steps are checked only when the setting is on, against the
 * application the step names. Each test runs under both the C and a German locale, so printed
 * numbers must keep "." decimals.
 */
#include "orchestrator/pointer_validation.h"

#include <gtest/gtest.h>

#include <clocale>

#include "foundation/coordinate_resolver.h"
#include "foundation/parameter_keys.h"
#include "orchestrator/outcome_texts.h"
#include "support/step_run_fixture.h"

namespace kestrune {
namespace {

using Params = std::map<std::string, std::string>;
const std::string kFlag(keys::normalizedCoordinates);
const std::string kSpace(keys::coordinateSpace);
const std::string kHighDemand(outcome_texts::highDemandRefusal);

ActionInstruction instruction(ActionType type, Params parameters, std::string target = "") {
  return ActionInstruction{type, std::move(target), std::move(parameters)};
}

// The expected text is built by the resolver itself, so the comparisons match its wording for an
// absent value exactly.
std::string missing(const std::string& axis) {
  return CoordinateResolverError::invalidValue(axis, std::nullopt).description();
}

// Only the value "true" sets the flag, trimmed and matched in any letter case, and the key itself
// must match exactly.
TEST(NormalizedCoordinatesFlagTest, OnlyTheFlagWordTrimmedInAnyCaseSetsIt) {
  EXPECT_TRUE(hasNormalizedCoordinatesFlag({{kFlag, "true"}}));
  EXPECT_TRUE(hasNormalizedCoordinatesFlag({{kFlag, " TRUE \n"}}));
  EXPECT_FALSE(hasNormalizedCoordinatesFlag({{kFlag, "yes"}}));
  EXPECT_FALSE(hasNormalizedCoordinatesFlag({{kFlag, "1"}}));
  EXPECT_FALSE(hasNormalizedCoordinatesFlag({}));
  EXPECT_FALSE(hasNormalizedCoordinatesFlag({{"NormalizedCoordinates", "true"}}));  // keys match with case
}

class ValidateStepPointTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "locale missing";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }

  // StepServices are rebuilt for each check, so changes to the fixture made between calls take
  // effect.
  std::optional<std::string> check(const ActionInstruction& i) {
    StepServices services = f.services();
    return validateStepPoint(i, services);
  }

  testing::StepRunFixture f;
};

TEST_P(ValidateStepPointTest, Cases) {
  const ActionType click = ActionType::Kind::mouseLeftClick;
  const ActionType drag = ActionType::Kind::mouseDragAndDrop;
  // This is the default bounds as printed at the end of every refusal text.
  const std::string tail = "0,0,1440,900].";
  struct Case {
    const char* name;
    ActionInstruction step;
    bool setting;
    std::optional<std::string> problem;
  };
  // On the grid, x=1000 maps to 1000/1000·1440 = 1440.000 and y=500 to 450.000. The right edge
  // lies outside, while 999.9 maps to about 1439.86, which is inside. A drag's end at toX=500,
  // toY=1000 maps to 720.000, 900.000, which is off the bottom edge. With the setting on, a step
  // that only names an unresolvable bundle passes even with x=-5, while a named application with
  // no point gets the high-demand text.
  const std::vector<Case> cases = {
      // Flagged: the grid's 1000 is the right edge, which lies outside.
      {"right edge", instruction(click, {{kFlag, "true"}, {"x", "1000"}, {"y", "500"}}), true,
       "Pointer step refused: its point lies off the main display at x=1440.000, y=450.000; bounds=[" + tail},
      {"just inside the right edge", instruction(click, {{kFlag, "true"}, {"x", "999.9"}, {"y", "500"}}), true,
       std::nullopt},
      {"top-left corner", instruction(click, {{kFlag, "true"}, {"x", "0"}, {"y", "0"}}), true, std::nullopt},
      {"missing y", instruction(click, {{kFlag, "true"}, {"x", "10"}}), true, missing("y")},
      {"blank y counts as missing", instruction(click, {{kFlag, " True "}, {"x", "10"}, {"y", " "}}), true,
       missing("y")},
      // A drag reads only its own keys.
      {"drag without start keys", instruction(drag, {{kFlag, "true"}, {"x", "10"}, {"y", "10"}}), true, missing("x")},
      {"drag on the display", instruction(drag, {{kFlag, "true"}, {"fromX", "10"}, {"fromY", "10"}, {"toX", "990"},
                                                 {"toY", "990"}}), true, std::nullopt},
      {"drag start off, end not read", instruction(drag, {{kFlag, "true"}, {"fromX", "1000"}, {"fromY", "0"}}), true,
       "Pointer step refused: its point lies off the main display at x=1440.000, y=0.000; bounds=[" + tail},
      {"drag end off", instruction(drag, {{kFlag, "true"}, {"fromX", "10"}, {"fromY", "10"}, {"toX", "500"},
                                          {"toY", "1000"}}), true,
       "Drag step refused: the drop (end) point lies off the main display at: toX=720.000, toY=900.000; bounds=[" +
           tail},
      // An explicit space wins over the flag: pixels, and -10 is off the display.
      {"pixels, negative x", instruction(click, {{kFlag, "true"}, {kSpace, "screenPixelsTopLeft"}, {"x", "-10"},
                                                 {"y", "20"}}), true,
       "Pointer step refused: its point lies off the main display at x=-10.000, y=20.000; bounds=[" + tail},
      // Not flagged, setting off: nothing is checked.
      {"setting off", instruction(click, {{"x", "-10"}, {"y", "abc"}}), false, std::nullopt},
      // Not flagged, setting on: the application check.
      {"names nothing", instruction(click, {{"x", "1"}, {"y", "1"}}), true,
       "Pointer step refused: the step names no target."},
      {"blank application key hides the text", instruction(click, {{"app", "   "}, {"x", "1"}, {"y", "1"}}, "Notes"),
       true, "Pointer step refused: the step names no target."},
      {"bundle only, nothing resolves", instruction(click, {{"bundleID", "org.example.unknown"}, {"x", "-5"}}), true,
       std::nullopt},
      {"no point", instruction(click, {{"app", "Notes"}}), true, kHighDemand},
      {"pixels off the display", instruction(click, {{"app", "Notes"}, {"x", "-10"}, {"y", "20"}}), true,
       "Pointer step refused: the point for this app lies off the display x=-10.000, y=20.000 bounds=[" + tail},
      {"the step text names the application", instruction(click, {{"x", "100.5"}, {"y", "20"}}, "Text Editor"), true,
       std::nullopt},
      {"drag end off, application check", instruction(drag, {{"app", "Notes"}, {"fromX", "1"}, {"fromY", "1"},
                                                             {"toX", "1440"}, {"toY", "5"}}), true,
       "Drag step refused: the end point for this application lies off the display toX=1440.000, toY=5.000 bounds=[" +
           tail},
      {"drag end missing, application check", instruction(drag, {{"app", "Notes"}, {"fromX", "1"}, {"fromY", "1"}}),
       true, kHighDemand},
  };
  for (const Case& c : cases) {
    // The application-check setting is switched per row before the services are built.
    f.applicationCheck = c.setting;
    EXPECT_EQ(check(c.step), c.problem) << c.name;
  }
}

TEST_P(ValidateStepPointTest, TheCauseBehindTheHighDemandTextGoesToTheDiagnostics) {
  // A missing y only returns the high-demand text, and the underlying cause is written to the
  // diagnostics as a POINTER_CHECK_UNRESOLVED line.
  ASSERT_EQ(check(instruction(ActionType::Kind::mouseLeftClick, {{"app", "Notes"}, {"x", "12"}})), kHighDemand);
  const auto lines = f.diagnostics.messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("POINTER_CHECK_UNRESOLVED"), std::string::npos);
  EXPECT_NE(lines[0].find(missing("y")), std::string::npos) << lines[0];
}

TEST_P(ValidateStepPointTest, TheBoundsAreReadAfreshAndPrintedWhole) {
  // Display 7 spans 1280 from x=-1280.4, so grid x=1000 maps to its right edge at -0.400, which is
  // off the display. Grid y=0.5 maps to 0.5/1000·1024 = 0.512. The bounds are printed as whole
  // numbers, so -1280.4 appears as -1280.
  f.display.inner().setMainDisplay(7, {-1280.4, 0, 1280, 1024});
  EXPECT_EQ(check(instruction(ActionType::Kind::mouseLeftClick, {{kFlag, "true"}, {"x", "1000"}, {"y", "0.5"}})),
            "Pointer step refused: its point lies off the main display at x=-0.400, y=0.512; bounds=[-1280,0,1280,1024].");
}

// Both locales run every test, so a comma decimal in German would break the expected refusal
// texts.
INSTANTIATE_TEST_SUITE_P(Locales, ValidateStepPointTest, ::testing::Values("C", "de_DE.UTF-8"));

}  // namespace
}  // namespace kestrune
