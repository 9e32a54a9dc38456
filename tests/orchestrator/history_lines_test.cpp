/*
 * Checks how executed batch steps become one-line history text and how outcome texts are
 * shortened, by comparing the library's output with fixed expected strings. The line tests run
 * once per locale through a fixture that switches the process-wide C locale before each test and
 * restores it afterwards. A table of steps built by the executed helper is checked one step at a
 * time, then as a whole batch, whose lines must keep the table's order. Outcome summaries and
 * boilerplate detection are checked separately, without a locale fixture.
 */
#include "orchestrator/history_lines.h"

#include <clocale>

#include <gtest/gtest.h>

#include "foundation/parameter_keys.h"
#include "orchestrator/outcome_texts.h"

namespace kestrune {
namespace {

using Map = std::map<std::string, std::string>;

// Defaults describe a successful step with outcome "Performed" and no observation, so most cases
// pass only the index, kind, parameters and target text.
ExecutedBatchStep executed(std::int64_t index, std::string actionType, Map parameters, std::string text,
                           bool succeeded = true, std::string outcome = "Performed", std::string observed = "") {
  ExecutedBatchStep step;
  step.index = index;
  step.step.actionType = std::move(actionType);
  step.step.parameters = std::move(parameters);
  step.step.text = std::move(text);
  step.observation.text = std::move(observed);
  // Braced in field order: the success flag first, then the outcome text.
  step.outcome = {succeeded, std::move(outcome)};
  return step;
}

// The history lines run under the C locale and a comma-decimal one: numbers must not change.
class HistoryLineTest : public ::testing::TestWithParam<const char*> {
 protected:
  // setlocale returns a pointer into storage that the next call may overwrite, so the current name
  // is copied into a string before the switch.
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    // A locale not installed on the machine makes setlocale return null; the test is then skipped
    // rather than failed.
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "locale missing: " << GetParam();
  }
  // Puts back the saved locale so that tests running later in the process are not affected.
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

// Each expected line starts with step and actionType, then adds object, direction, app, target,
// outcome, result and observation only when present, as in the cases below.
TEST_P(HistoryLineTest, PartsByKindAndOutcome) {
  const std::string intent(keys::intent), display(keys::plannedDisplayText), label(keys::label),
      app(keys::app), area(keys::scrollArea), direction(keys::direction);
  // In the case that uses it, this refusal is the observation, and the expected line leaves the
  // observation part out.
  const std::string highDemand(outcome_texts::highDemandRefusal);
  struct Case {
    const char* name;
    ExecutedBatchStep step;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"bare launch", executed(1, "launchApp", {}, ""), "step=1 | actionType=launchApp"},
      {"large index, decimal text", executed(1234567, "typeText", {{display, "0.5"}}, "Notes"),
       "step=1234567 | actionType=typeText | object=0.5 | target=Notes"},
      {"alias kind keeps its spelling", executed(2, "input_needed", {{display, "Which file?"}, {label, "x"}}, "Files"),
       "step=2 | actionType=input_needed | object=Which file? | target=Files"},
      {"first present key wins even blank", executed(3, "mouseLeftClick", {{intent, " "}, {display, "Save"}}, ""),
       "step=3 | actionType=mouseLeftClick"},
      {"drag, only the fourth key", executed(4, "mouseDragAndDrop", {{std::string(keys::toLabel), "Trash"}}, ""),
       "step=4 | actionType=mouseDragAndDrop | object=Trash"},
      {"drag, first and second key", executed(4, "drag_and_drop", {{std::string(keys::fromIntent), "a.txt"},
                                                         {std::string(keys::toIntent), "Trash"}}, ""),
       "step=4 | actionType=drag_and_drop | object=a.txt"},
      {"scroll: intent, direction, app", executed(5, "scrollUpDown", {{area, R"({"x":0})"}, {direction, " down\n"},
                                                                     {app, " Files "}, {intent, " list of files\n"}},
                                                         "Files"),
       "step=5 | actionType=scrollUpDown | object=list of files | direction=down | app=Files | target=Files"},
      {"scroll: the area alone is no object", executed(5, "scrollUpDown", {{area, R"({"x":0})"}, {display, "Scroll"}}, ""),
       "step=5 | actionType=scrollUpDown"},
      {"scroll, blank direction", executed(5, "scrollUpDown", {{direction, " \n"}}, ""),
       "step=5 | actionType=scrollUpDown"},
      {"direction of other kinds is not shown", executed(6, "typeText", {{direction, "down"}}, ""),
       "step=6 | actionType=typeText"},
      // Breaks and tabs in a parameter become spaces; the step text keeps its own.
      {"one-line values", executed(7, "typeText", {{display, "\n```json\nline one\r\nline\ttwo\n```\n"},
                                                   {app, "Text\nEditor"}}, "\nText\nEditor\n"),
       "step=7 | actionType=typeText | object=line one  line two | app=Text Editor | target=\nText\nEditor\n"},
      {"failed: status, outcome, observation", executed(8, "mouseLeftClick", {{intent, "OK"}}, "Dialog", false,
                                                        "\nStep outcome: failed:no pointer\n",
                                                        "\nThat didn't work.\nTrying a different way.\n"),
       "step=8 | actionType=mouseLeftClick | object=OK | target=Dialog | outcome=failed | "
       "result=Step outcome: failed:no pointer | observation=That didn't work.\nTrying a different way."},
      {"failed with the high-demand refusal", executed(9, "mouseLeftClick", {}, "", false,
                                                       "Step outcome: blocked:HTTP 503: busy", " " + highDemand + "\n"),
       "step=9 | actionType=mouseLeftClick | outcome=failed | result=Step outcome: blocked:HTTP 503: busy"},
      {"failed with empty texts", executed(10, "shellCommand", {}, "", false, " \n", ""),
       "step=10 | actionType=shellCommand | outcome=failed"},
  };
  // The case name is printed on failure, so a broken row can be found in the table.
  for (const auto& c : cases) EXPECT_EQ(executedStepsHistoryText(c.step), c.line) << c.name;

  std::vector<ExecutedBatchStep> batch;
  for (const auto& c : cases) batch.push_back(c.step);
  // The batch form must give one line per step, each equal to the single-step line.
  const auto lines = executedStepLines(batch);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], cases[i].line);
  EXPECT_TRUE(executedStepLines({}).empty());
  EXPECT_EQ(lastExecutedBatchStep({}), std::nullopt);
  ASSERT_TRUE(lastExecutedBatchStep(batch));
  // The last element is chosen, not the highest index: 10 comes from the final case, while 1234567
  // sits earlier in the batch.
  EXPECT_EQ(lastExecutedBatchStep(batch)->index, 10);
}

// The second locale uses a comma as decimal separator, so the "0.5" and 1234567 cases would change
// if number formatting followed the locale.
INSTANTIATE_TEST_SUITE_P(Locales, HistoryLineTest, ::testing::Values("C", "de_DE.UTF-8"));

// Blank input gives an empty text and surrounding whitespace is trimmed. The "Step outcome:
// failed:" label is removed only in exact case, and a high-demand refusal gives an empty summary.
// For a launch failure, the text after "open:" is kept, whatever its case and whatever precedes
// it. Without that clause, or with nothing after it, the trimmed input comes back whole. A
// scroll-direction error becomes the fixed hint, unless a sentence follows the quoted value; that
// sentence is kept, up to "ALLOWED VALUES".
TEST(OutcomeSummaryTest, LabelBoilerplateAndClauses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \n\t ", ""},
      {"  Some other text\n", "Some other text"},
      {"Step outcome: failed:The file is missing", "The file is missing"},
      {"Step outcome: blocked", "blocked"},
      {"step outcome: failed:The file is missing", "step outcome: failed:The file is missing"},  // case matters
      {"Step ended as notExecuted", "Step ended as notExecuted"},
      {"Step outcome: blocked:" + std::string(outcome_texts::highDemandRefusal), ""},
      {"step outcome: failed:Sorry, we're currently experiencing very high demand", ""},
      {"Step outcome: failed:Failed to launch after 2 attempts: open: Foo failed: not found", "Foo failed: not found"},
      {"Step outcome: failed:failed to launch after 1 attempts: OPEN: Ünïcode", "Ünïcode"},
      {"Failed to launch after 1 attempts: İİ open: x", "x"},  // offsets survive longer lower-case forms
      {"Failed to launch after 1 attempts: \xFF\xFE OPEN: x", "x"},  // ill-formed text
      {"Step outcome: failed:Failed to launch after 0 attempts: unknown", "Failed to launch after 0 attempts: unknown"},
      {"Failed to launch after 1 attempts: open: ", "Failed to launch after 1 attempts: open:"},
      {"Step outcome: failed:Scroll direction must be \"up\" or \"down\", but it was: \"left\".",
       std::string(outcome_texts::scrollDirectionHint)},
      {"Scroll direction must be \"up\" or \"down\", but it was: \"left\". Try again. ALLOWED VALUES: up, down",
       "Try again."},
      {"Scroll direction must be up or down", std::string(outcome_texts::scrollDirectionHint)},
  };
  // Each input is printed with its failure so the failing row can be identified.
  for (const auto& [input, want] : cases) EXPECT_EQ(outcomeSummaryText(input), want) << input;
}

// The refusal is recognised in any letter case, with or without the outcome label. A leading
// space, a different apology or an empty string are not recognised.
TEST(OutcomeSummaryTest, BoilerplateIsRecognisedWithoutRegardToCase) {
  EXPECT_TRUE(isBoilerplateOutcomeText("SORRY, WE'RE CURRENTLY EXPERIENCING VERY HIGH DEMAND. PLEASE TRY again"));
  EXPECT_TRUE(isBoilerplateOutcomeText(outcome_texts::highDemandRefusal));
  EXPECT_TRUE(isBoilerplateOutcomeText("Step outcome: failed:Sorry, we're currently experiencing very high demand."));
  EXPECT_FALSE(isBoilerplateOutcomeText(" " + std::string(outcome_texts::highDemandRefusal)));
  EXPECT_FALSE(isBoilerplateOutcomeText("Sorry, we're busy."));
  EXPECT_FALSE(isBoilerplateOutcomeText(""));
}

}  // namespace
}  // namespace kestrune
