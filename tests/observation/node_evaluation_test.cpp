// Node evaluation and the children fetch: which elements become candidates, which are expanded
// and pruned, which reads that costs, and the page sizes and passes of the fetch.

#include <gtest/gtest.h>

#include "observation/accessibility_tree_extractor.h"
#include "platform/fake/fake_accessibility.h"

namespace kestrune {
namespace {

using platform::AXValue;
using platform::FakeAccessibility;
using platform::FakeAXNode;
using platform::FakeAXRequest;
using Kind = FakeAXRequest::Kind;
using X = AccessibilityTreeExtractor;

// Every step shares one fake tree, a read scope over it, a profiler whose metrics persist across
// steps, and a window covering x and y from 100 to 500.
class NodeEvaluationTest : public ::testing::Test {
 protected:
  FakeAccessibility fake;
  AXReadScope scope{fake};
  SnapshotProfiler profiler;
  const AXRect window{100, 100, 400, 400};

  // Adds a node that answers AXRole with its role. With a frame it also answers AXPosition and
  // AXSize; without one it has no position at all, which is what the first case relies on.
  std::shared_ptr<FakeAXNode> node(const std::string& role, std::optional<AXRect> frame) {
    auto n = fake.addNode(role);
    n->attributes["AXRole"] = AXValue(role);
    if (frame) {
      n->attributes["AXPosition"] = AXValue(platform::AXPoint{frame->x, frame->y});
      n->attributes["AXSize"] = AXValue(platform::AXSize{frame->width, frame->height});
    }
    return n;
  }
  // Lists, in order, the single attribute reads and action-name reads made since the last
  // clearRequests. Batch reads are left out, so the list shows only what a case costs beyond the
  // batch.
  std::vector<std::string> singleReads() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.kind == Kind::copyAttributeValue) out.push_back(r.attribute);
      if (r.kind == Kind::copyActionNames) out.push_back("actions");
    }
    return out;
  }
};

TEST_F(NodeEvaluationTest, CandidatesExpansionAndPruning) {
  struct Case {
    std::string name, role;
    std::optional<AXRect> frame;
    std::optional<AXRect> focus;
    bool candidate, expand, pruned;
    std::vector<std::string> singles;  // reads made beyond the batch
  };
  // Against the window from 100 to 500: `inside` lies within it, `below` starts at y 600 past its
  // bottom, and `beside` starts at x 600 past its right edge.
  const AXRect inside{150, 150, 50, 50};
  const AXRect below{150, 600, 50, 50};
  const AXRect beside{600, 150, 50, 50};
  // A row below the window is still a candidate and is expanded, while a leaf beside it is pruned
  // without any extra read. Beside the window, an unlisted role costs one AXDisclosing read, and a
  // probed role also costs an action-name read before it is pruned.
  const std::vector<Case> cases = {
      {"no position", "AXButton", std::nullopt, std::nullopt, false, true, false, {}},
      {"leaf inside", "AXButton", inside, std::nullopt, true, false, false, {}},
      {"leaf beside, hint absent, no read", "AXButton", beside, std::nullopt, false, false, true, {}},
      {"width 1", "AXGroup", AXRect{150, 150, 1, 50}, std::nullopt, false, true, false, {}},
      {"below the window", "AXRow", below, std::nullopt, true, true, false, {}},
      {"inside, out of focus, container", "AXGroup", inside, AXRect{400, 400, 50, 50}, false, true, false, {}},
      {"inside, out of focus, other", "AXThing", inside, AXRect{400, 400, 50, 50}, false, false, false, {}},
      {"beside, container", "AXScrollArea", beside, std::nullopt, false, true, false, {}},
      {"beside, other role", "AXThing", beside, std::nullopt, false, false, true, {"AXDisclosing"}},
      {"beside, probed role", "AXRow", beside, std::nullopt, false, false, true, {"AXDisclosing", "actions"}},
  };
  // Requests are cleared per case so that singleReads sees only this node's reads. The profiler is
  // not reset and keeps counting across cases.
  for (const auto& c : cases) {
    fake.clearRequests();
    auto n = node(c.role, c.frame);
    const auto eval = X::evaluateNode(scope, n, true, window, c.focus, profiler);
    EXPECT_EQ(eval.candidate.has_value(), c.candidate) << c.name;
    EXPECT_EQ(eval.expandChildren, c.expand) << c.name;
    EXPECT_EQ(eval.pruned, c.pruned) << c.name;
    // True is passed as the third argument, and every case expects it back as inheritedFlag.
    EXPECT_TRUE(eval.inheritedFlag) << c.name;
    EXPECT_EQ(singleReads(), c.singles) << c.name;
  }

  // A probed role with an expanding action is expanded; a hint of true expands anything.
  fake.clearRequests();
  // The same `beside` row that is pruned above is expanded once it offers AXExpandOrContract, even
  // with false passed for the third argument.
  auto row = node("AXRow", beside);
  row->actions = {"AXExpandOrContract"};
  EXPECT_TRUE(X::evaluateNode(scope, row, false, window, std::nullopt, profiler).expandChildren);
  auto hinted = node("AXThing", beside);
  hinted->attributes["AXDisclosing"] = AXValue::boolean(true);
  EXPECT_TRUE(X::evaluateNode(scope, hinted, false, window, std::nullopt, profiler).expandChildren);

  // Without a window frame everything readable overlaps and nothing is off-screen.
  const auto free = X::evaluateNode(scope, node("AXButton", below), false, std::nullopt, std::nullopt, profiler);
  // With no window frame, a node at y 600 still counts as overlapping and not vertically
  // off-screen.
  EXPECT_TRUE(free.overlapsWindow);
  EXPECT_FALSE(free.offscreenVertical);

  // A failed batch falls back to single reads: position, size, role; no hint read for a leaf.
  fake.clearRequests();
  auto fallback = node("AXButton", inside);
  // Only the batch read fails; the single reads still answer, so the node can still be evaluated
  // in full.
  fallback->batchError = platform::AXError::cannotComplete;
  const auto eval = X::evaluateNode(scope, fallback, false, window, std::nullopt, profiler);
  EXPECT_TRUE(eval.candidate);
  // The role read through the fallback comes back lower-cased.
  EXPECT_EQ(eval.role, "axbutton");
  // Position, size and role are read one at a time in that order, and a leaf inside the window
  // adds no AXDisclosing read.
  EXPECT_EQ(singleReads(), (std::vector<std::string>{"AXPosition", "AXSize", "AXRole"}));
  // One failed batch counts as exactly one fallback in the metrics.
  EXPECT_EQ(profiler.metrics.count("node-fallbacks"), 1u);
}

// With a base of 96 every role gets 128, whatever the flag. With a base of 512 the result depends
// on both: axgroup 192 or 128, axrow 256 or 192, axbutton 128, and the empty role 192 with the
// flag set.
TEST_F(NodeEvaluationTest, PageSizesByRoleAndBase) {
  for (const std::string role : {"", "unknown", "axgroup", "axrow", "axbutton", "axthing"}) {
    EXPECT_EQ(X::childrenPageSize(role, 96, false), 128) << role;
    EXPECT_EQ(X::childrenPageSize(role, 96, true), 128) << role;
  }
  EXPECT_EQ(X::childrenPageSize("axgroup", 512, false), 192);
  EXPECT_EQ(X::childrenPageSize("axgroup", 512, true), 128);
  EXPECT_EQ(X::childrenPageSize("axrow", 512, false), 256);
  EXPECT_EQ(X::childrenPageSize("axrow", 512, true), 192);
  EXPECT_EQ(X::childrenPageSize("axbutton", 512, false), 128);
  EXPECT_EQ(X::childrenPageSize("", 512, true), 192);
}

TEST_F(NodeEvaluationTest, ExtendedPassOnlyInFullModeAfterAnEmptyBasicPass) {
  const SnapshotTraversalConfig fast = SnapshotTraversalConfig::forMode(true);
  const SnapshotTraversalConfig full = SnapshotTraversalConfig::forMode(false);
  // Builds a node whose only way to its single child is AXRows, so any child returned had to come
  // through that list.
  auto rowsOnly = [&](const std::string& role) {
    auto n = node(role, std::nullopt);
    n->attributes["AXRows"] = AXValue(platform::AXArray{AXValue(platform::AXElementRef(fake.addNode("r")))});
    return n;
  };
  // In fast mode even a table reached only through AXRows yields no children.
  EXPECT_TRUE(X::fetchChildren(scope, rowsOnly("AXTable"), "axtable", fast, profiler, true).empty());
  // In full mode the rows list is read for a table, a group and an unknown role, each giving its
  // one row.
  EXPECT_EQ(X::fetchChildren(scope, rowsOnly("AXTable"), "axtable", full, profiler, false).size(), 1u);
  EXPECT_EQ(X::fetchChildren(scope, rowsOnly("AXGroup"), "axgroup", full, profiler, false).size(), 1u);
  EXPECT_EQ(X::fetchChildren(scope, rowsOnly("X"), "unknown", full, profiler, false).size(), 1u);
  // A leaf, or a role in no list, gets no second pass.
  EXPECT_TRUE(X::fetchChildren(scope, rowsOnly("AXButton"), "axbutton", full, profiler, false).empty());
  EXPECT_TRUE(X::fetchChildren(scope, rowsOnly("AXThing"), "axthing", full, profiler, false).empty());

  // The probe: counts answered and all zero means no extended pass; none answered means try.
  auto emptyLists = node("AXTable", std::nullopt);
  emptyLists->attributes["AXRows"] = AXValue(platform::AXArray{});
  EXPECT_FALSE(X::shouldTryExtendedChildren(scope, emptyLists, "axtable", profiler));
  EXPECT_EQ(profiler.metrics.count("extended-round-skipped-after-the-probe"), 1u);
  EXPECT_TRUE(X::shouldTryExtendedChildren(scope, node("AXTable", std::nullopt), "axtable", profiler));
}

}  // namespace
}  // namespace kestrune
