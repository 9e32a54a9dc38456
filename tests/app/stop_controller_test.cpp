// The Stop control's owner rules: identity, not equality; weak, so a gone owner neither keeps the
// control nor is stopped.

#include <gtest/gtest.h>

#include <memory>

#include "app/presence_fakes.h"

namespace kestrune::testing {
namespace {

class CountingOwner final : public StopControlOwner {
 public:
  void stopRun() override { ++stops; }
  int stops = 0;
};

struct StopControllerTest : ::testing::Test {
  VirtualEventLoop loop;
  RecordingStopSurface surface;
  StopController controller{loop, surface};
  std::shared_ptr<CountingOwner> a = std::make_shared<CountingOwner>();
  std::shared_ptr<CountingOwner> b = std::make_shared<CountingOwner>();
};

TEST_F(StopControllerTest, ShowAndHideGoByTheOwnersIdentity) {
  controller.hide(a.get());  // nothing shown: nothing happens
  loop.runPending();
  EXPECT_EQ(surface.removes, 0);

  controller.show(a);
  controller.show(a);
  loop.runPending();
  EXPECT_EQ(surface.presents, 1);  // one control, one fade-in

  controller.show(b);
  controller.hide(a.get());  // B owns it now
  loop.runPending();
  EXPECT_TRUE(surface.presented);
  EXPECT_EQ(surface.presents, 1);

  surface.click();
  EXPECT_EQ(a->stops, 0);
  EXPECT_EQ(b->stops, 1);
  EXPECT_TRUE(surface.presented);  // the click stops; the run's end hides

  controller.hide(b.get());
  loop.runPending();
  EXPECT_FALSE(surface.presented);
  surface.click();  // a click that arrives after the hide stops nothing
  EXPECT_EQ(b->stops, 1);
}

TEST_F(StopControllerTest, AnOwnerThatIsGoneNeitherKeepsTheControlNorIsStopped) {
  controller.show(a);
  loop.runPending();
  std::function<void()> click = surface.click;
  CountingOwner* gone = a.get();
  a.reset();
  click();  // nothing to stop
  EXPECT_FALSE(controller.hasLiveOwner());

  // Any hide removes a control whose owner is gone, even another owner's.
  controller.hide(b.get());
  loop.runPending();
  EXPECT_FALSE(surface.presented);

  // The usual end: the owner hides the control as it is destroyed; the hide arrives after it.
  controller.show(b);
  loop.runPending();
  ASSERT_TRUE(surface.presented);
  gone = b.get();
  b.reset();
  controller.hide(gone);
  loop.runPending();
  EXPECT_FALSE(surface.presented);
  EXPECT_EQ(surface.removes, 2);
}

}  // namespace
}  // namespace kestrune::testing
