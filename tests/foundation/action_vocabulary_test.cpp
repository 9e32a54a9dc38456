/*
 * Tests ActionType parsing and equality, the display labels for action names, and
 * ActionInstruction. Canonical names parse in any letter case, a few listed aliases map to
 * canonical kinds, and any other text becomes a custom type that keeps its raw text unchanged.
 * Custom types compare by canonically equivalent text, but never equal a built-in kind.
 */
#include "foundation/action_vocabulary.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace kestrune {
namespace {

using K = ActionType::Kind;

TEST(ActionType, CanonicalNamesParseInAnyCase) {
  // Lists every named kind, so each one must round-trip through its canonical name in upper, lower
  // and original case.
  const K all[] = {K::launchApp, K::typeText, K::shellCommand, K::pressShortcut, K::mouseLeftClick,
                   K::mouseRightClick, K::mouseDoubleLeftClick, K::mouseDragAndDrop, K::scrollUpDown,
                   K::inputNeeded, K::statusNote};
  for (K k : all) {
    const std::string name(canonicalName(k));
    SCOPED_TRACE(name);
    EXPECT_EQ(ActionType::fromRawValue(name).kind(), k);
    EXPECT_EQ(ActionType::fromRawValue(text::uppercased(name)).kind(), k);
    EXPECT_EQ(ActionType::fromRawValue(text::lowercased(name)).kind(), k);
    // rawValue on a built-in kind gives the canonical spelling, whatever case the input had.
    EXPECT_EQ(ActionType(k).rawValue(), name);
  }
}

TEST(ActionType, AliasesAndCustomValues) {
  struct Case {
    const char* input;
    K kind;
    const char* raw;
  };
  // The alias cases show that underscores and letter case are tolerated for known aliases. Text
  // with a leading blank or a trailing newline is not trimmed, so it becomes custom. The empty
  // text and unknown names also become custom, keeping their exact raw text.
  const Case cases[] = {
      {"input_needed", K::inputNeeded, "inputNeeded"},
      {"statusnote", K::statusNote, "statusNote"},
      {"Double_Click", K::mouseDoubleLeftClick, "mouseDoubleLeftClick"},
      {" typeText", K::custom, " typeText"},
      {"typeText\n", K::custom, "typeText\n"},
      {"", K::custom, ""},
      {"FlyToMoon", K::custom, "FlyToMoon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto t = ActionType::fromRawValue(c.input);
    EXPECT_EQ(t.kind(), c.kind);
    EXPECT_EQ(t.rawValue(), c.raw);
  }
}

TEST(ActionType, Equality) {
  EXPECT_EQ(ActionType::custom("a"), ActionType::custom("a"));
  // Custom values compare with exact letter case, unlike fromRawValue's matching of canonical
  // names.
  EXPECT_NE(ActionType::custom("a"), ActionType::custom("A"));
  // A custom type whose text matches a built-in name is still a different value from the built-in
  // kind.
  EXPECT_NE(ActionType::custom("typeText"), ActionType(K::typeText));
  EXPECT_EQ(ActionType(K::typeText), ActionType::fromRawValue("TYPETEXT"));
  // Canonically equivalent texts: precomposed and decomposed e-acute.
  EXPECT_EQ(ActionType::custom("caf\xC3\xA9"), ActionType::custom("cafe\xCC\x81"));
}

// Fixed labels need the exact name; a case variant, or a name with no fixed label, comes back
// unchanged as its own label.
TEST(ActionDisplayLabel, FixedLabelsOnlyForExactNames) {
  EXPECT_EQ(actionDisplayLabel("mouseLeftClick"), "Click now");
  EXPECT_EQ(actionDisplayLabel("mouseleftclick"), "mouseleftclick");
  EXPECT_EQ(actionDisplayLabel("statusNote"), "statusNote");
  EXPECT_EQ(actionDisplayLabel("inputNeeded"), "inputNeeded");
  EXPECT_EQ(actionDisplayLabel("wait"), "Pause a moment");
}

TEST(ActionInstruction, CarriesItsFields) {
  // Builds an instruction from its type, an empty target and one parameter. actionName comes from
  // the type's raw value.
  ActionInstruction i{ActionType(K::launchApp), "", {{"app", "Files"}}};
  EXPECT_EQ(i.actionName(), "launchApp");
  EXPECT_TRUE(i.target.empty());
}

}  // namespace
}  // namespace kestrune
