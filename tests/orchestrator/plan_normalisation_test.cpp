/*
 * Checks how normalizePlanSteps turns a model's decision into a single plan step, and how
 * parseScrollContextFlags reads a stored scroll-context text. Each step test builds a Decision
 * through decisionOf, which sets only the direct action, and then inspects the step's text, kind,
 * id and parameter map. Together the tests fix which keys the normalisation writes for each action
 * kind, that written keys replace what the model sent, how the display text and purpose fall back,
 * the order used to choose the step text, and that every call yields a fresh id.
 */
#include "orchestrator/plan_normalisation.h"

#include <gtest/gtest.h>

#include "foundation/parameter_keys.h"

namespace kestrune {
namespace {

using Map = std::map<std::string, std::string>;

// The key names are copied into std::string once so they can serve as map keys and in comparisons
// throughout the file.
const std::string kSpace(keys::coordinateSpace), kFlag(keys::normalizedCoordinates), kDisplay(keys::plannedDisplayText),
    kPurpose(keys::plannedPurpose), kApp(keys::app), kBundle(keys::bundleID);

// The intent defaults to empty, so a step built without one gets an empty purpose unless a
// parameter supplies it.
Decision decisionOf(std::string actionType, Map parameters, std::string intent = "") {
  Decision decision;
  decision.directAction = Decision::DirectAction{std::move(actionType), std::move(parameters), std::move(intent)};
  return decision;
}

TEST(PlanNormalisationTest, ADecisionWithoutActionGivesNoStep) {
  // A default Decision carries no direct action, so there is nothing to turn into a step.
  EXPECT_EQ(normalizePlanSteps(Decision{}), std::nullopt);
}

TEST(PlanNormalisationTest, CoordinateConventionsByKind) {
  struct Case {
    const char* kind;
    bool space;  // coordinate space written
    bool flag;   // normalized flag written
  };
  // Click and drag kinds get both the coordinate space and the flag, scrolling gets only the flag,
  // and every other kind gets neither. The LEFT_CLICK row shows that an alias spelling counts as a
  // click.
  const std::vector<Case> cases = {
      {"mouseLeftClick", true, true},  {"mouseRightClick", true, true}, {"mouseDoubleLeftClick", true, true},
      {"mouseDragAndDrop", true, true}, {"scrollUpDown", false, true},  {"typeText", false, false},
      {"launchApp", false, false},     {"shellCommand", false, false},  {"pressShortcut", false, false},
      {"inputNeeded", false, false},   {"statusNote", false, false},    {"wiggleMouse", false, false},
      {"LEFT_CLICK", true, true},
  };
  // The decisions carry no parameters, so the expected size is the two text keys plus the
  // coordinate keys: 4 for mouseLeftClick, 3 for scrollUpDown and 2 for typeText.
  for (const auto& c : cases) {
    const auto step = normalizePlanSteps(decisionOf(c.kind, {}));
    ASSERT_TRUE(step) << c.kind;
    EXPECT_EQ(step->parameters.contains(kSpace), c.space) << c.kind;
    EXPECT_EQ(step->parameters.contains(kFlag), c.flag) << c.kind;
    if (c.space) {
      EXPECT_EQ(step->parameters.at(kSpace), "normalized") << c.kind;
    }
    if (c.flag) {
      EXPECT_EQ(step->parameters.at(kFlag), keys::normalizedFlagWord) << c.kind;
    }
    // Only the display text and the purpose besides them.
    EXPECT_EQ(step->parameters.size(), 2u + c.space + c.flag) << c.kind;
  }
}

TEST(PlanNormalisationTest, WrittenKeysReplaceWhatTheModelSent) {
  // The model supplies its own value for every key the normaliser writes. The space, flag, display
  // text and purpose are overwritten with the normaliser's values.
  const auto step = normalizePlanSteps(decisionOf(
      "mouseLeftClick",
      {{kApp, "  TextEdit \n"}, {kSpace, "screenPixelsTopLeft"}, {kFlag, "no"}, {kDisplay, "model's"},
       {kPurpose, "model's"}, {std::string(keys::intent), " Save button "}, {std::string(keys::reason), " to save "}},
      "Save button"));
  ASSERT_TRUE(step);
  // The step text is the trimmed app value, even though the stored app parameter keeps its
  // padding.
  EXPECT_EQ(step->text, "TextEdit");
  EXPECT_EQ(step->actionType, "mouseLeftClick");
  EXPECT_EQ(step->parameters.at(kSpace), "normalized");
  EXPECT_EQ(step->parameters.at(kFlag), keys::normalizedFlagWord);
  EXPECT_EQ(step->parameters.at(kDisplay), "Save button");
  // The purpose is the reason parameter trimmed, not the model's own purpose value.
  EXPECT_EQ(step->parameters.at(kPurpose), "to save");
  EXPECT_EQ(step->parameters.at(kApp), "  TextEdit \n");  // the model's own values stay as they were
}

TEST(PlanNormalisationTest, DisplayTextAndPurposeFallBack) {
  // Without any text parameter the display text is the kind's name, the purpose the intent.
  const auto step = normalizePlanSteps(decisionOf("pressShortcut", {{"keys", "cmd+s"}}, " save it "));
  ASSERT_TRUE(step);
  EXPECT_EQ(step->parameters.at(kDisplay), "pressShortcut");
  EXPECT_EQ(step->parameters.at(kPurpose), "save it");
  // An early decision carries an empty intent: both texts may be empty, and are still written.
  const auto early = normalizePlanSteps(decisionOf("", {}));
  ASSERT_TRUE(early);
  // Comparing the whole map shows that an empty kind adds no coordinate keys and that exactly the
  // two text keys are written.
  EXPECT_EQ(early->parameters, (Map{{kDisplay, ""}, {kPurpose, ""}}));
}

TEST(PlanNormalisationTest, StepTextOrder) {
  struct Case {
    const char* name;
    std::string kind;
    Map parameters;
    std::string text;
  };
  // The step text is taken from the trimmed app first, then the trimmed bundle when the app is
  // blank, then the trimmed kind. A blank kind gives an empty text.
  const std::vector<Case> cases = {
      {"app first", "typeText", {{kApp, " Notes "}, {kBundle, "org.notes"}}, "Notes"},
      {"blank app, bundle", "typeText", {{kApp, " \n"}, {kBundle, " org.gnome.TextEditor "}}, "org.gnome.TextEditor"},
      {"neither: the kind trimmed", " typeText\n", {}, "typeText"},
      {"blank kind", "   ", {}, ""},
  };
  for (const auto& c : cases) {
    const auto step = normalizePlanSteps(decisionOf(c.kind, c.parameters));
    ASSERT_TRUE(step) << c.name;
    EXPECT_EQ(step->text, c.text) << c.name;
    // The action type is compared untrimmed, so " typeText\n" stays exactly as sent.
    EXPECT_EQ(step->actionType, c.kind) << c.name;
  }
}

TEST(PlanNormalisationTest, TheKindIsKeptAsSpelledAndTestedByTheAliasParser) {
  // A leading blank is kept; the alias parser does not trim, so the kind names no pointer action.
  const auto padded = normalizePlanSteps(decisionOf(" mouseLeftClick", {}));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->actionType, " mouseLeftClick");
  EXPECT_EQ(padded->text, "mouseLeftClick");
  EXPECT_FALSE(padded->parameters.contains(kFlag));
  // An alias spelling keeps its spelling and gets the pointer keys.
  const auto alias = normalizePlanSteps(decisionOf("Left_Click", {}));
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->actionType, "Left_Click");
  EXPECT_TRUE(alias->parameters.contains(kFlag));
}

TEST(PlanNormalisationTest, EveryStepHasItsOwnIdentity) {
  const Decision decision = decisionOf("typeText", {{"text", "hi"}});
  const auto a = normalizePlanSteps(decision);
  const auto b = normalizePlanSteps(decision);
  ASSERT_TRUE(a && b);
  // Two calls on the same decision produce equal parameters but different ids, so the id is not
  // derived from the step's content.
  EXPECT_FALSE(a->id == b->id);
  EXPECT_EQ(a->parameters, b->parameters);
}

TEST(ScrollContextFlagsTest, ReadsTheStoredText) {
  using Flags = ScrollContextFlags;
  // Any leading "=" is skipped and the text is split at the next "=". What follows must be a JSON
  // object, and its fields are read as Flags in the order available, up, down, with absent fields
  // reading false. For example, the SCROLLCTX row yields available true, up false, down true. A
  // true or 1 value sets a flag, while strings, 2, null and arrays leave it false.
  const std::vector<std::pair<std::string, std::optional<Flags>>> cases = {
      {"no equals sign", std::nullopt},
      {"SCROLLCTX=", std::nullopt},
      {"=", std::nullopt},
      {R"(={"up":true})", std::nullopt},  // a leading "=" and no further "="
      {R"(x={"up":true})", Flags{false, true, false}},
      {R"(SCROLLCTX={"app":"Files","available":true,"candidateCount":12,"down":true,"truncated":false,"up":false})",
       Flags{true, false, true}},
      {R"(=SCROLLCTX={"available":true,"up":true,"down":true})", Flags{true, true, true}},  // leading "=" skipped
      {R"(x=[{"up":true}])", std::nullopt},
      {R"(x={"up":true)", std::nullopt},
      {R"(x={"up":tru})", std::nullopt},
      {R"(x={"app":"a=b","note":"k=v=w","down":true})", Flags{false, false, true}},  // "=" inside values
      {R"(x={"available":"yes","up":1,"down":null})", Flags{false, true, false}},  // 0 and 1 read as flags
      {R"(x={"available":"true","up":2,"down":[true]})", Flags{false, false, false}},
      {R"({"available":false,"reason":"no application targeted"})", std::nullopt},  // an outcome text
  };
  // Each row's text is printed on failure so the failing input can be identified.
  for (const auto& [text, want] : cases) EXPECT_EQ(parseScrollContextFlags(text), want) << text;
}

}  // namespace
}  // namespace kestrune
