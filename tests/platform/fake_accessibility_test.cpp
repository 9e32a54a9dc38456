/*
 * Exercises the in-memory accessibility fake against a small tree built fresh for each test. The
 * tree is an application node registered under process 42, whose focused window lists a button
 * twice and a label. Each test calls the fake's query methods and checks the values and error
 * codes they return, then reads the ordered request log the fake keeps. Nodes are held through
 * shared pointers, so a test can change a node's fields between calls to steer the next answer:
 * its batch error, page limit, page errors and gone flag.
 */
#include "platform/fake/fake_accessibility.h"

#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using Kind = FakeAXRequest::Kind;

class FakeAccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = fake.addNode("app");
    window = fake.addNode("window");
    button = fake.addNode("button");
    fake.setApplication(42, app);
    app->attributes.insert_or_assign("AXFocusedWindow", AXValue(AXElementRef(window)));
    // The button is listed twice, so the window has three children; the paging test depends on
    // that count of 3.
    FakeAccessibility::setChildren(window, {button, button, fake.addNode("label")});
    button->attributes.insert_or_assign("AXRole", AXValue("AXButton"));
    button->attributes.insert_or_assign("AXPosition", AXValue(AXPoint{10, 20}));
    // AXHelp holds an error value, which a batch call must return in that name's slot without
    // failing the whole batch.
    button->attributes.insert_or_assign("AXHelp", AXValue(AXError::noValue));
    button->actions = {"AXPress"};
  }

  FakeAccessibility fake;
  std::shared_ptr<FakeAXNode> app, window, button;
};

TEST_F(FakeAccessibilityTest, BatchGivesAnErrorInPlaceOfEachFailedName) {
  std::vector<AXValue> values;
  ASSERT_EQ(fake.copyMultipleAttributeValues(button, {"AXRole", "AXSize", "AXHelp", "AXPosition"}, values),
            AXError::success);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(*values[0].string(), "AXButton");
  // AXSize was never set, so its slot carries attributeUnsupported while the call itself still
  // succeeds.
  EXPECT_EQ(*values[1].error(), AXError::attributeUnsupported);
  EXPECT_EQ(*values[2].error(), AXError::noValue);
  EXPECT_EQ(*values[3].point(), (AXPoint{10, 20}));

  // A batch error set on the node overrides the per-name results and becomes the call's own return
  // value.
  button->batchError = AXError::cannotComplete;
  EXPECT_EQ(fake.copyMultipleAttributeValues(button, {"AXRole"}, values), AXError::cannotComplete);
}

TEST_F(FakeAccessibilityTest, CountsPagesAndLogsEveryRequestInOrder) {
  AXElementRef appRef = fake.createApplication(42);
  AXValue focused;
  ASSERT_EQ(fake.copyAttributeValue(appRef, "AXFocusedWindow", focused), AXError::success);
  int64_t count = 0;
  ASSERT_EQ(fake.getAttributeValueCount(*focused.element(), "AXChildren", count), AXError::success);
  EXPECT_EQ(count, 3);
  AXArray page;
  // Starting at index 1 with room for 5, only the 2 remaining children come back: 3 children minus
  // the 1 skipped.
  ASSERT_EQ(fake.copyAttributeValues(window, "AXChildren", 1, 5, page), AXError::success);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(elementIdentity(*page[0].element()), elementIdentity(button));
  // pageReturnLimit caps the page below what was asked for: 3 are requested and 1 is returned.
  window->pageReturnLimit = 1;
  ASSERT_EQ(fake.copyAttributeValues(window, "AXChildren", 0, 3, page), AXError::success);
  EXPECT_EQ(page.size(), 1u);
  // A page error is keyed by attribute, so only paged calls for AXChildren fail.
  window->pageErrors["AXChildren"] = AXError::failure;
  EXPECT_EQ(fake.copyAttributeValues(window, "AXChildren", 0, 3, page), AXError::failure);
  EXPECT_EQ(fake.copyAttributeValues(window, "AXTitle", 0, 3, page), AXError::attributeUnsupported);

  const auto log = fake.requests();
  // Seven requests: createApplication, one copyAttributeValue, the count, and four paged calls, so
  // calls that returned errors are logged too.
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0].kind, Kind::createApplication);
  EXPECT_EQ(log[0].processID, 42);
  EXPECT_EQ(log[1].kind, Kind::copyAttributeValue);
  // The log names elements by the label given to addNode.
  EXPECT_EQ(log[1].element, "app");
  EXPECT_EQ(log[1].attribute, "AXFocusedWindow");
  EXPECT_EQ(log[2].kind, Kind::getAttributeValueCount);
  EXPECT_EQ(log[2].element, "window");
  EXPECT_EQ(log[3].kind, Kind::copyAttributeValues);
  EXPECT_EQ(log[3].index, 1);
  EXPECT_EQ(log[3].maxValues, 5);
}

TEST_F(FakeAccessibilityTest, MissingApplicationAndGoneElementsFail) {
  AXValue v;
  // Process 7 was never passed to setApplication, so its application element is invalid.
  EXPECT_EQ(fake.copyAttributeValue(fake.createApplication(7), "AXRole", v), AXError::invalidUIElement);
  button->gone = true;
  std::vector<std::string> actions;
  EXPECT_EQ(fake.copyActionNames(button, actions), AXError::invalidUIElement);
  button->gone = false;
  ASSERT_EQ(fake.copyActionNames(button, actions), AXError::success);
  EXPECT_EQ(actions, std::vector<std::string>{"AXPress"});
  fake.setTrusted(false);
  EXPECT_FALSE(fake.isProcessTrusted());
  // enableAccessibility returns true and sets the trust flag, so the next check reports the
  // process as trusted.
  EXPECT_TRUE(fake.enableAccessibility());
  EXPECT_TRUE(fake.isProcessTrusted());
}

}  // namespace
}  // namespace kestrune::platform
