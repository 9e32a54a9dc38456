// The program's window size on screens large and small.

#include "app/application.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(ChatWindowSize, AtLeastTheMinimumButNeverMoreThanTheScreenOffers) {
  struct Case {
    QSize available;
    int menuBar;
    QSize expected;
  };
  const Case cases[] = {
      {{1920, 1053}, 22, {1180, 760}},  // a large screen: the specified minimum
      {{1366, 740}, 22, {1180, 718}},   // a 1366 x 768 laptop with a panel: the height gives way
      {{1024, 600}, 20, {1024, 580}},   // smaller still: both give way
      {{1180, 782}, 22, {1180, 760}},   // exactly enough
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chatWindowMinimumSize(c.available, c.menuBar), c.expected) << c.available.width() << "x"
                                                                          << c.available.height();
  }
}

}  // namespace
}  // namespace kestrune
