// Element description: the record every element the model sees is given, with its cleaned and
// cut texts and the stable id made from them.

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "observation/accessibility_tree_extractor.h"
#include "platform/fake/fake_accessibility.h"

namespace kestrune {
namespace {

using platform::AXError;
using platform::AXValue;
using platform::FakeAccessibility;
using platform::FakeAXNode;
using X = AccessibilityTreeExtractor;

// Concatenates `piece` `times` times, so zero or a negative count gives an empty string; for
// example repeated("ab", 3) is "ababab".
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ElementDescriptionTest, TextsCleanedCutAndCarriedIntoTheId) {
  // One character of two code points and three bytes: the limit counts characters.
  const std::string accented = "e\u0301";
  // 240 copies of the accented character make 480 code points and 720 bytes, yet exactly 240
  // characters, which is the boundary the next two cases test from each side.
  const std::string title240 = repeated(accented, 240);
  // Every case starts from the same plain element: `setup` changes the fake node and `expect`
  // makes the matching change to the expected record, so each case states only how it differs.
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

  // The plain element: each attribute read with its text, and the field of the record it fills.
  using Field = std::optional<std::string> AXSelectableElement::*;
  // Each tuple pairs an attribute with its text and a pointer to the record field that the text
  // should fill. The loop below writes the text both to the node and to the expected record, so
  // the two cannot drift apart.
  const std::vector<std::tuple<std::string, std::string, Field>> plain = {
      {"AXSubrole", "AXCloseButton", &AXSelectableElement::subrole},
      {"AXTitle", "Close", &AXSelectableElement::title},
      {"AXDescription", "closes the window", &AXSelectableElement::descriptionText},
      {"AXIdentifier", "close-button", &AXSelectableElement::identifier},
      {"AXRoleDescription", "button", &AXSelectableElement::roleDescription},
      {"AXHelp", "Closes", &AXSelectableElement::help},
      {"AXValue", "off", &AXSelectableElement::value},
  };

  FakeAccessibility fake;
  // The same frame goes into the candidate and into the expected record, and from there into the
  // id.
  const AXRect frame{10.5, 20, 80, 24};
  for (const auto& c : cases) {
    // A fresh node for each case keeps one case's setup from leaking into the next.
    auto n = fake.addNode(c.name);
    AXSelectableElement want;
    for (const auto& [attribute, text, field] : plain) {
      n->attributes[attribute] = AXValue(text);
      want.*field = text;
    }
    // Actions are set on the node and on the expected record together, in the same order, since
    // they feed the id.
    n->actions = want.actions = {"AXShowMenu", "AXPress"};
    // The node is given no AXRole, AXPosition or AXSize, so the role and frame in the record can
    // only come from the candidate.
    want.role = "AXButton";  // the candidate's, as read
    want.frame = frame;
    // These two flags match the last two fields of the candidate built below.
    want.visible = false;
    want.verticallyOutOfView = true;
    c.setup(*n);
    c.expect(want);
    // The id is computed after `expect` has run, so it is made from the case's final texts. In the
    // 241-character case, for example, it uses the cut title with its ellipsis.
    want.elementID = X::stableElementID(want.role, want.subrole, want.title, want.descriptionText, want.identifier,
                                        want.value, want.frame, want.actions);

    SnapshotProfiler profiler;
    const SnapshotEnrichmentCandidate candidate{n, "AXButton", AXSnapshotKind::ui, frame, false, true};
    auto out = X::describeElements(AXReadScope{fake}, {candidate}, SnapshotTraversalConfig::forMode(true), profiler,
                                   false, 1);
    ASSERT_EQ(out.elements.size(), 1u) << c.name;
    EXPECT_EQ(out.elements[0].element, platform::AXElementRef(n)) << c.name;
    // Comparing the JSON dumps checks every field at once, the id included, and shows both full
    // records when they differ.
    EXPECT_EQ(out.elements[0].selectable.toJSON().dump(), want.toJSON().dump()) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
