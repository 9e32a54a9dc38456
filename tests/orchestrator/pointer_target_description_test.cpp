/*
 * Checks describePointerTarget, which derives a target description from a pointer step's
 * parameters and returns it in a PreparedInstruction with no confidence and the instruction
 * unchanged. Clicks use the trimmed intent and fall back to the label only when the intent key is
 * absent. Drags need both ends and join them as "From: … | To: …". Every other kind, free-form
 * ones included, gets no description.
 */
#include "orchestrator/pointer_target_description.h"

#include <gtest/gtest.h>

#include "foundation/parameter_keys.h"

namespace kestrune {
namespace {

using Map = std::map<std::string, std::string>;

TEST(PointerTargetDescriptionTest, ClicksAndDrags) {
  const std::string intent(keys::intent), label(keys::label), fromIntent(keys::fromIntent),
      fromLabel(keys::fromLabel), toIntent(keys::toIntent), toLabel(keys::toLabel);
  struct Case {
    const char* name;
    ActionType kind;
    Map parameters;
    std::optional<std::string> want;
  };
  // An intent that is present but blank yields nothing rather than falling back to the label.
  // Likewise, a blank toIntent hides toLabel, so the drag gets no description.
  const std::vector<Case> cases = {
      {"click", ActionType::Kind::mouseLeftClick, {{intent, " Save button\n"}}, "Save button"},
      {"right click, alternative key", ActionType::Kind::mouseRightClick, {{label, "Row 3"}}, "Row 3"},
      {"double click, primary wins", ActionType::Kind::mouseDoubleLeftClick, {{intent, "Icon"}, {label, "x"}}, "Icon"},
      // A present primary key wins even when blank.
      {"blank primary", ActionType::Kind::mouseLeftClick, {{intent, "  "}, {label, "Row 3"}}, std::nullopt},
      {"whitespace only", ActionType::Kind::mouseLeftClick, {{intent, " \t\n"}}, std::nullopt},
      {"no description", ActionType::Kind::mouseLeftClick, {{"x", "10"}, {"y", "20"}}, std::nullopt},
      {"drag", ActionType::Kind::mouseDragAndDrop, {{fromIntent, " file.txt "}, {toIntent, "Trash"}},
       "From: file.txt | To: Trash"},
      {"drag, alternatives", ActionType::Kind::mouseDragAndDrop, {{fromLabel, "a"}, {toLabel, "b"}}, "From: a | To: b"},
      {"drag, one description", ActionType::Kind::mouseDragAndDrop, {{fromIntent, "file.txt"}}, std::nullopt},
      {"drag, blank second", ActionType::Kind::mouseDragAndDrop, {{fromIntent, "a"}, {toIntent, " "}, {toLabel, "b"}},
       std::nullopt},
      {"typing", ActionType::Kind::typeText, {{intent, "field"}, {label, "x"}}, std::nullopt},
      {"scroll", ActionType::Kind::scrollUpDown, {{intent, "list"}}, std::nullopt},
      {"launch", ActionType::Kind::launchApp, {{intent, "Files"}}, std::nullopt},
      {"shell", ActionType::Kind::shellCommand, {{intent, "ls"}}, std::nullopt},
      {"free-form", ActionType::custom("poke"), {{intent, "thing"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The same target text is used in every row so the pass-through check at the end of the loop
    // can compare against a fixed value.
    const ActionInstruction instruction{c.kind, "target text", c.parameters};
    const PreparedInstruction prepared = describePointerTarget(instruction);
    EXPECT_EQ(prepared.targetDescription, c.want) << c.name;
    // The description step never sets a confidence.
    EXPECT_EQ(prepared.confidence, std::nullopt) << c.name;
    EXPECT_EQ(prepared.instruction.type, c.kind) << c.name;
    EXPECT_EQ(prepared.instruction.target, "target text") << c.name;
    // The loop checks that the instruction's type, target and parameters pass through untouched.
    EXPECT_EQ(prepared.instruction.parameters, c.parameters) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
