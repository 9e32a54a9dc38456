// Element description: the record every element the model sees is given, with its cleaned and
// cut texts and the stable id made from them.

#include <gtest/gtest.h>

#include <functional>

#include "observation/accessibility_tree_extractor.h"
#include "platform/fake/fake_accessibility.h"

namespace kestrune {
namespace {

using platform::AXError;
using platform::AXValue;
using platform::FakeAccessibility;
using platform::FakeAXNode;
using X = AccessibilityTreeExtractor;

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ElementDescriptionTest, TextsCleanedCutAndCarriedIntoTheId) {
  // One character of two code points and three bytes: the limit counts characters.
  const std::string accented = "e\u0301";
  const std::string title240 = repeated(accented, 240);
  struct Case {
    std::string name;
    std::function<void(FakeAXNode&)> setup;
    std::function<void(AXSelectableElement&)> expect;  // changes to the plain element's record
  };
  const std::vector<Case> cases = {
      {"plain", [](FakeAXNode&) {}, [](AXSelectableElement&) {}},
      {"title of 240 characters stays whole", [&](FakeAXNode& n) { n.attributes["AXTitle"] = AXValue(title240); },
       [&](AXSelectableElement& e) { e.title = title240; }},
      {"title of 241 characters is cut",
       [&](FakeAXNode& n) { n.attributes["AXTitle"] = AXValue(title240 + accented); },
       [&](AXSelectableElement& e) { e.title = title240 + "\u2026"; }},
      {"help with CR LF", [](FakeAXNode& n) { n.attributes["AXHelp"] = AXValue("two\r\nwords"); },
       [](AXSelectableElement& e) { e.help = "two  words"; }},
      {"subrole and role description keep their line breaks",
       [](FakeAXNode& n) {
         n.attributes["AXSubrole"] = AXValue("AX\nClose");
         n.attributes["AXRoleDescription"] = AXValue("close\r\nbutton");
       },
       [](AXSelectableElement& e) {
         e.subrole = "AX\nClose";
         e.roleDescription = "close\r\nbutton";
       }},
      {"batch read fails", [](FakeAXNode& n) { n.batchError = AXError::cannotComplete; },
       [](AXSelectableElement&) {}},
      {"numeric value", [](FakeAXNode& n) { n.attributes["AXValue"] = AXValue::number(42); },
       [](AXSelectableElement& e) { e.value = "42"; }},
      {"empty title", [](FakeAXNode& n) { n.attributes["AXTitle"] = AXValue(""); },
       [](AXSelectableElement& e) { e.title = ""; }},
  };

  FakeAccessibility fake;
  const AXRect frame{10.5, 20, 80, 24};
  for (const auto& c : cases) {
    auto n = fake.addNode(c.name);
    n->attributes["AXRole"] = AXValue("axbutton");  // as the walk read it: the candidate's role counts
    n->attributes["AXSubrole"] = AXValue("AXCloseButton");
    n->attributes["AXTitle"] = AXValue("Close");
    n->attributes["AXDescription"] = AXValue("closes the window");
    n->attributes["AXIdentifier"] = AXValue("close-button");
    n->attributes["AXRoleDescription"] = AXValue("button");
    n->attributes["AXHelp"] = AXValue("Closes");
    n->attributes["AXValue"] = AXValue("off");
    n->actions = {"AXShowMenu", "AXPress"};
    c.setup(*n);

    AXSelectableElement want;
    want.role = "AXButton";
    want.subrole = "AXCloseButton";
    want.title = "Close";
    want.descriptionText = "closes the window";
    want.identifier = "close-button";
    want.roleDescription = "button";
    want.help = "Closes";
    want.value = "off";
    want.actions = {"AXShowMenu", "AXPress"};
    want.frame = frame;
    want.visible = false;
    want.verticallyOutOfView = true;
    c.expect(want);
    want.elementID = X::stableElementID(want.role, want.subrole, want.title, want.descriptionText, want.identifier,
                                        want.value, want.frame, want.actions);

    SnapshotProfiler profiler;
    const SnapshotEnrichmentCandidate candidate{n, "AXButton", AXSnapshotKind::ui, frame, false, true};
    auto out = X::describeElements(AXReadScope{fake}, {candidate}, SnapshotTraversalConfig::forMode(true), profiler,
                                   false, 1);
    ASSERT_EQ(out.elements.size(), 1u) << c.name;
    EXPECT_EQ(out.elements[0].element, platform::AXElementRef(n)) << c.name;
    EXPECT_EQ(out.elements[0].selectable.toJSON().dump(), want.toJSON().dump()) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
