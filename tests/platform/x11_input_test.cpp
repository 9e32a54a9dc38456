#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "platform/x11/input_rules.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_input.h"

namespace kestrune::platform::x11 {
namespace {

using namespace std::chrono_literals;

TEST(TypedScalarTest, KeysymsAndSkippedCharacters) {
  struct Case {
    char32_t scalar;
    std::optional<KeysymValue> keysym;  // nothing: types nothing
  };
  const Case cases[] = {
      {U'a', 0x61},           {U' ', 0x20},          {U'~', 0x7e},
      {U'\u00a0', 0xa0},      {U'é', 0xe9},          {U'ÿ', 0xff},
      {U'€', 0x10020ac},      {U'中', 0x1004e2d},    {U'😀', 0x101f600},
      {U'✓', 0x1002713},      {U'\u0100', 0x1000100},
      {U'\t', 0xff09},        {U'\n', 0xff0d},
      {U'\r', std::nullopt},  {U'\x1b', std::nullopt}, {U'\0', std::nullopt},
      {U'\x7f', std::nullopt}, {U'\u0085', std::nullopt}, {U'\u009f', std::nullopt},
      {static_cast<char32_t>(0xd800), std::nullopt}, {static_cast<char32_t>(0x110000), std::nullopt},
  };
  for (const Case& c : cases) {
    const TypedScalar typed = typedScalar(c.scalar);
    SCOPED_TRACE(static_cast<unsigned>(c.scalar));
    if (c.keysym) {
      EXPECT_EQ(typed.kind, TypedScalar::Kind::keysym);
      EXPECT_EQ(typed.keysym, *c.keysym);
    } else {
      EXPECT_EQ(typed.kind, TypedScalar::Kind::nothing);
    }
  }
}

TEST(WheelNotchesTest, LinesBecomeAtLeastOneNotch) {
  EXPECT_EQ(wheelNotches(0), 0);
  EXPECT_EQ(wheelNotches(1), 1);
  EXPECT_EQ(wheelNotches(-1), 1);
  EXPECT_EQ(wheelNotches(3), 2);    // 1.5 rounds away from zero
  EXPECT_EQ(wheelNotches(4), 2);    // the smallest step of the executor
  EXPECT_EQ(wheelNotches(-30), 15); // the largest
  EXPECT_EQ(wheelNotches(9), 5);
  EXPECT_EQ(wheelNotches(INT32_MIN), static_cast<int>(2147483648.0 / kLinesPerWheelNotch + 0.5));
}

class SpareKeycodePoolTest : public ::testing::Test {
 protected:
  InputTime t0 = std::chrono::steady_clock::now();
  SpareKeycodePool pool{{200, 201, 202, 203, 204, 205, 206, 207, 208}};
};

TEST_F(SpareKeycodePoolTest, NewBindingsRotateOverTheWholePool) {
  std::vector<int> used;
  for (KeysymValue sym = 0x1000100; sym < 0x1000100 + 18; ++sym) {
    const auto claim = pool.claim(sym, t0);
    ASSERT_TRUE(claim);
    EXPECT_TRUE(claim->bind);
    used.push_back(claim->keycode);
  }
  // Every keycode is used once before any is used again.
  EXPECT_EQ(std::set<int>(used.begin(), used.begin() + 9).size(), 9u);
  for (std::size_t i = 9; i < used.size(); ++i) EXPECT_EQ(used[i], used[i - 9]);
}

TEST_F(SpareKeycodePoolTest, AKeysymStillBoundIsTypedOnItsKeycodeWithoutANewBinding) {
  const auto first = pool.claim(0xe9, t0);
  pool.claim(0x20ac, t0);
  const auto again = pool.claim(0xe9, t0 + 5ms);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again->keycode, first->keycode);
  EXPECT_FALSE(again->bind);
  // The reuse counts as use: the bindings live on from then, and go together.
  EXPECT_EQ(pool.nextExpiry(250ms), t0 + 255ms);
  EXPECT_EQ(pool.takeExpired(t0 + 250ms, 250ms), std::vector<int>{});
  EXPECT_EQ(pool.takeExpired(t0 + 255ms, 250ms), (std::vector<int>{200, 201}));
  EXPECT_FALSE(pool.nextExpiry(250ms));
  // Once reset, the keysym needs a binding again.
  EXPECT_TRUE(pool.claim(0xe9, t0 + 1s)->bind);
}

TEST_F(SpareKeycodePoolTest, HeldKeysAreNeitherReboundNorReset) {
  const auto held = pool.claim(0x5b, t0, /*hold=*/true);
  ASSERT_TRUE(held);
  for (KeysymValue sym = 1; sym <= 20; ++sym) EXPECT_NE(pool.claim(0x1000000 + sym, t0)->keycode, held->keycode);
  pool.takeExpired(t0 + 10s, 250ms);
  EXPECT_EQ(pool.bound(), std::vector<int>{held->keycode});
  pool.release(held->keycode, t0 + 10s);
  EXPECT_EQ(pool.nextExpiry(250ms), t0 + 10s + 250ms);
  EXPECT_EQ(pool.takeExpired(t0 + 11s, 250ms), std::vector<int>{held->keycode});
}

TEST_F(SpareKeycodePoolTest, NewBindingsGoToUnboundThenLongestIdleKeycodes) {
  const std::vector<KeysymValue> none;
  EXPECT_EQ(pool.rebindable(t0, 250ms, none).size(), 9u);
  for (int i = 0; i < 9; ++i) pool.bind(200 + i, 0x1000100 + static_cast<KeysymValue>(i), t0 + i * 10ms);
  const auto hold = pool.claim(0x5b, t0, /*hold=*/true);  // the longest idle one, but held
  ASSERT_TRUE(hold);
  ASSERT_EQ(hold->keycode, 200);
  EXPECT_EQ(pool.use(0x1000102, t0 + 100ms), 202);
  EXPECT_FALSE(pool.use(0x1000200, t0 + 100ms));
  // Only keycodes idle for the whole delay, oldest first; a keysym still to come keeps its own.
  EXPECT_EQ(pool.rebindable(t0 + 280ms, 250ms, none), (std::vector<int>{201, 203}));
  const std::vector<KeysymValue> keep{0x1000101};
  EXPECT_EQ(pool.rebindable(t0 + 280ms, 250ms, keep), std::vector<int>{203});
  // Four are free once the fourth oldest (205, with 202 used again) has been idle long enough.
  EXPECT_EQ(pool.rebindableFrom(4, 250ms, none), t0 + 50ms + 250ms);
  EXPECT_FALSE(pool.rebindableFrom(9, 250ms, none)) << "the held one never is";
}

TEST_F(SpareKeycodePoolTest, EmptyOrFullyHeldPoolGivesNothing) {
  SpareKeycodePool empty;
  EXPECT_FALSE(empty.claim(0xe9, t0));
  SpareKeycodePool one({99});
  ASSERT_TRUE(one.claim(0xe9, t0, true));
  EXPECT_FALSE(one.claim(0xea, t0));
  EXPECT_EQ(one.takeAll(), std::vector<int>{99});
  EXPECT_TRUE(one.bound().empty());
}

TEST_F(SpareKeycodePoolTest, ResetKeepsOnlyBindingsTheNewKeymapStillCarries) {
  const int kept = pool.claim(0xe9, t0)->keycode;
  const int lost = pool.claim(0xea, t0)->keycode;
  std::vector<int> fewer = pool.keycodes();
  fewer.pop_back();
  pool.reset(fewer, [&](int keycode, KeysymValue) { return keycode == kept; });
  EXPECT_EQ(pool.bound(), std::vector<int>{kept});
  EXPECT_FALSE(pool.contains(208));
  EXPECT_FALSE(pool.claim(0xe9, t0)->bind);
  EXPECT_NE(lost, 0);
}

// Without a display that answers, nothing can be posted and the process is not trusted.
TEST(X11InputAvailabilityTest, NoDisplayMeansUnavailable) {
  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const char* display : {":9876", ""}) {
    SCOPED_TRACE(display);
    ASSERT_EQ(setenv("DISPLAY", display, 1), 0);
    auto input = createX11Input();
    EXPECT_EQ(input->createEventSource(), nullptr);
    EXPECT_FALSE(input->pointerLocation());
    EXPECT_EQ(input->unavailable(), Unavailable::noDisplay);
    EXPECT_FALSE(createAtspiAccessibility()->isProcessTrusted());
  }
  if (previous) setenv("DISPLAY", previous->c_str(), 1); else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kestrune::platform::x11
