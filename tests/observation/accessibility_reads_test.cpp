// Attribute reads and children collection against the request-logging fake tree: which requests
// are made, in which order, and what the answers become.

#include <gtest/gtest.h>

#include "observation/accessibility_tree_extractor.h"
#include "platform/fake/fake_accessibility.h"

namespace kestrune {
namespace {

using platform::AXArray;
using platform::AXError;
using platform::AXValue;
using platform::FakeAccessibility;
using platform::FakeAXNode;
using platform::FakeAXRequest;
using Kind = FakeAXRequest::Kind;
using X = AccessibilityTreeExtractor;

class AccessibilityReadsTest : public ::testing::Test {
 protected:
  FakeAccessibility fake;
  AXReadScope scope{fake};

  std::shared_ptr<FakeAXNode> parentWith(int count, std::string_view attribute = "AXChildren") {
    auto parent = fake.addNode("parent");
    AXArray values;
    for (int i = 0; i < count; ++i) values.emplace_back(platform::AXElementRef(fake.addNode("c" + std::to_string(i))));
    parent->attributes.insert_or_assign(std::string(attribute), AXValue(std::move(values)));
    return parent;
  }

  // The page requests as (index, count), and how many whole-value reads there were.
  std::vector<std::pair<int64_t, int64_t>> pages() const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& r : fake.requests()) {
      if (r.kind == Kind::copyAttributeValues) out.emplace_back(r.index, r.maxValues);
    }
    return out;
  }
  size_t count(Kind kind) const {
    size_t n = 0;
    for (const auto& r : fake.requests()) n += r.kind == kind;
    return n;
  }
  std::vector<std::string> attributeReads() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.kind == Kind::getAttributeValueCount) out.push_back(r.attribute);
    }
    return out;
  }
  static std::vector<std::string> names(const std::vector<platform::AXElementRef>& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(static_cast<FakeAXNode*>(e.get())->name);
    return out;
  }
};

TEST_F(AccessibilityReadsTest, PagedReadsAskOnlyForTheRoomLeft) {
  struct Case {
    int64_t pageSize, maxCount;
    std::vector<std::pair<int64_t, int64_t>> pages;
    size_t results;
  };
  const std::vector<Case> cases = {
      {128, 1000, {{0, 128}, {128, 128}, {256, 44}}, 300},
      {128, 72, {{0, 72}}, 72},
      {0, 3, {{0, 1}, {1, 1}, {2, 1}}, 3},   // no page size: one entry at a time
      {-5, 2, {{0, 1}, {1, 1}}, 2},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    auto parent = parentWith(300);
    const auto got = X::readChildrenAttribute(scope, parent, "AXChildren", c.pageSize, c.maxCount);
    EXPECT_EQ(got.size(), c.results) << c.pageSize << "/" << c.maxCount;
    EXPECT_EQ(pages(), c.pages) << c.pageSize << "/" << c.maxCount;
    EXPECT_EQ(count(Kind::copyAttributeValue), 0u);  // no whole-value read
    EXPECT_EQ(count(Kind::getAttributeValueCount), 1u);
  }
  fake.clearRequests();
  EXPECT_TRUE(X::readChildrenAttribute(scope, parentWith(3), "AXChildren", 128, 0).empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccessibilityReadsTest, FailedCountOrShortPagesFallBackToTheWholeValueWithoutDuplicates) {
  auto parent = parentWith(5);
  parent->countErrors["AXChildren"] = AXError::failure;
  EXPECT_EQ(names(X::readChildrenAttribute(scope, parent, "AXChildren", 128, 3)),
            (std::vector<std::string>{"c0", "c1", "c2"}));
  EXPECT_EQ(count(Kind::copyAttributeValue), 1u);
  EXPECT_TRUE(pages().empty());

  // A page that returns fewer values than asked still moves on by the number asked for; the
  // whole value then fills the gaps, each element once.
  fake.clearRequests();
  auto shortPages = parentWith(6);
  shortPages->pageReturnLimit = 1;
  EXPECT_EQ(names(X::readChildrenAttribute(scope, shortPages, "AXChildren", 2, 100)),
            (std::vector<std::string>{"c0", "c2", "c4", "c1", "c3", "c5"}));
  EXPECT_EQ(pages(), (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {2, 2}, {4, 2}}));
  EXPECT_EQ(count(Kind::copyAttributeValue), 1u);

  // The same reference twice in a page, and a value that is not an element, count once / not at all.
  fake.clearRequests();
  auto repeated = fake.addNode("repeated");
  auto child = fake.addNode("x");
  repeated->attributes["AXChildren"] = AXValue(AXArray{AXValue(platform::AXElementRef(child)), AXValue("text"),
                                                       AXValue(platform::AXElementRef(child))});
  EXPECT_EQ(names(X::readChildrenAttribute(scope, repeated, "AXChildren", 128, 10)), (std::vector<std::string>{"x"}));

  // A failing page ends the paging; the whole value is asked once.
  fake.clearRequests();
  auto failing = parentWith(4);
  failing->pageErrors["AXChildren"] = AXError::cannotComplete;
  EXPECT_EQ(X::readChildrenAttribute(scope, failing, "AXChildren", 2, 10).size(), 4u);
  EXPECT_EQ(pages().size(), 1u);
  EXPECT_EQ(count(Kind::copyAttributeValue), 1u);
}

TEST_F(AccessibilityReadsTest, BatchReadKeepsTheAttributesThatAnswered) {
  auto node = fake.addNode("n");
  node->attributes["AXRole"] = AXValue("AXButton");
  node->attributes["AXPosition"] = AXValue(AXError::noValue);
  auto batch = X::readAttributeBatch(scope, node, {"AXRole", "AXPosition"});
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 1u);
  EXPECT_EQ(X::batchString(*batch, "AXRole"), "AXButton");
  EXPECT_EQ(X::batchPoint(*batch, "AXPosition"), std::nullopt);

  fake.clearRequests();
  auto empty = X::readAttributeBatch(scope, node, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(fake.requests().empty());

  node->batchError = AXError::cannotComplete;
  EXPECT_FALSE(X::readAttributeBatch(scope, node, {"AXRole"}));
}

TEST_F(AccessibilityReadsTest, TypedReadsTakeOnlyValuesOfTheirKind) {
  auto node = fake.addNode("n");
  node->attributes["b1"] = AXValue(" 1 ");
  node->attributes["b0"] = AXValue("0");
  node->attributes["bt"] = AXValue("TRUE\n");
  node->attributes["bf"] = AXValue("False");
  node->attributes["bx"] = AXValue("yes");
  node->attributes["bn"] = AXValue::number(0);
  node->attributes["AXPosition"] = AXValue(platform::AXSize{3, 4});
  node->attributes["AXSize"] = AXValue(platform::AXSize{3, 4});
  EXPECT_EQ(X::readBoolAttribute(scope, node, "b1"), true);
  EXPECT_EQ(X::readBoolAttribute(scope, node, "b0"), false);
  EXPECT_EQ(X::readBoolAttribute(scope, node, "bt"), true);
  EXPECT_EQ(X::readBoolAttribute(scope, node, "bf"), false);
  EXPECT_EQ(X::readBoolAttribute(scope, node, "bx"), std::nullopt);
  EXPECT_EQ(X::readBoolAttribute(scope, node, "bn"), false);
  EXPECT_EQ(X::readPointAttribute(scope, node, "AXPosition"), std::nullopt);
  EXPECT_EQ(X::readSizeAttribute(scope, node, "AXSize"), (platform::AXSize{3, 4}));

  const std::vector<std::pair<AXValue, std::optional<std::string>>> values = {
      {AXValue::number(42), "42"},
      {AXValue::number(0.5), "0.5"},
      {AXValue::boolean(true), "1"},
      {AXValue("text"), "text"},
      {AXValue(platform::AXElementRef(fake.addNode("e"))), std::nullopt},
  };
  for (const auto& [value, text] : values) {
    node->attributes.insert_or_assign("AXValue", value);
    EXPECT_EQ(X::readValueText(scope, node), text);
  }

  node->actionsError = AXError::failure;
  EXPECT_TRUE(X::actionNames(scope, node).empty());
}

TEST_F(AccessibilityReadsTest, CollectionScopesChooseWhichAttributesAreRead) {
  SnapshotTraversalConfig basic = SnapshotTraversalConfig::forMode(false);
  SnapshotTraversalConfig extended = basic;
  extended.childProfile = ChildProfile::extended;

  // A role that matches no container keyword, with visible children: nothing else is read.
  auto parent = parentWith(5, "AXVisibleChildren");
  EXPECT_EQ(X::collectChildren(scope, parent, basic, "AXStaticText").size(), 5u);
  EXPECT_EQ(attributeReads(), (std::vector<std::string>{"AXVisibleChildren"}));

  // No visible children: AXChildren then AXContents; a reference found by both is listed once.
  fake.clearRequests();
  auto both = fake.addNode("both");
  auto a = fake.addNode("a"), b = fake.addNode("b");
  FakeAccessibility::setChildren(both, {a, b});
  both->attributes["AXContents"] = AXValue(AXArray{AXValue(platform::AXElementRef(b))});
  EXPECT_EQ(names(X::collectChildren(scope, both, basic, "AXStaticText")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(attributeReads(), (std::vector<std::string>{"AXVisibleChildren", "AXChildren", "AXContents"}));

  // A container role reads every basic attribute even after visible children answered.
  fake.clearRequests();
  auto group = parentWith(2, "AXVisibleChildren");
  FakeAccessibility::setChildren(group, {a});
  EXPECT_EQ(names(X::collectChildren(scope, group, basic, "AXGroup")), (std::vector<std::string>{"c0", "c1", "a"}));

  // Extended profile, no role: all twelve names, no fallback.
  fake.clearRequests();
  auto bare = fake.addNode("bare");
  X::collectChildren(scope, bare, extended, std::string(" "));
  EXPECT_EQ(attributeReads(),
            (std::vector<std::string>{"AXVisibleChildren", "AXChildren", "AXContents", "AXRows", "AXColumns",
                                      "AXTabs", "AXHeader", "AXSelectedChildren", "AXSelectedRows",
                                      "AXSelectedColumns", "AXSplitters", "AXChildrenInNavigationOrder"}));

  // Extended profile, a role in no list and nothing under the basic names: the nine further
  // names, starting with AXRows.
  fake.clearRequests();
  X::collectChildren(scope, bare, extended, "AXWhatever");
  auto reads = attributeReads();
  ASSERT_EQ(reads.size(), 12u);
  EXPECT_EQ(reads[3], "AXRows");
  EXPECT_EQ(X::childAttributeScope(extended, "axbuttonlist"), X::ChildAttributeScope::basicNames);  // leaf first

  // The child cap stops the collection: 72 of 100, nothing further asked.
  fake.clearRequests();
  SnapshotTraversalConfig fast = SnapshotTraversalConfig::forMode(true);
  fast.pageSize = 128;
  auto many = parentWith(100, "AXVisibleChildren");
  EXPECT_EQ(X::collectChildren(scope, many, fast, "AXGroup").size(), 72u);
  EXPECT_EQ(attributeReads(), (std::vector<std::string>{"AXVisibleChildren"}));
  EXPECT_EQ(count(Kind::copyAttributeValue), 0u);

  fake.clearRequests();
  fast.childCap = 0;
  EXPECT_TRUE(X::collectChildren(scope, many, fast, "AXGroup").empty());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace kestrune
