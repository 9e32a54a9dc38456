/*
 * Checks the diagnostics helpers: per-channel log line formatting, fence stripping and clock-time
 * formatting. The timestamp test changes the process-wide TZ and locale, and restores both before
 * returning so that other tests see the defaults.
 */
#include "foundation/diagnostics.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <thread>
#include <vector>


namespace kestrune {
namespace {

// Each CR, LF and tab becomes one space, so "\r\n" yields two spaces. Trailing white space is
// trimmed and json fences are removed, while a plain word "json" stays.
TEST(Diagnostics, FormatLogLine) {
  struct Case {
    LogChannel channel;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {LogChannel::s, "a\r\nb\tc  ", "\U0001F7E2 [M11-S] a  b c"},
      {LogChannel::l, " \n\t ", "\U0001F7E0 [M11-L] "},
      {LogChannel::u, "```json\n{\"a\":1}\n```", "\U0001F7E3 [M11-U] {\"a\":1}"},
      {LogChannel::e, "a json word", "\U0001F7E1 [M11-E] a json word"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogLine(c.channel, c.message), c.expected);
}

TEST(Diagnostics, StripJSONFences) {
  EXPECT_EQ(stripJSONFences("  plain  "), "  plain  ");
  EXPECT_EQ(stripJSONFences("```json{}```"), "{}");
  EXPECT_EQ(stripJSONFences("``` x ```JSON"), " x JSON");
}

TEST(Diagnostics, TimestampIsLocaleIndependent) {
  setenv("TZ", "UTC", 1);
  tzset();
  const SystemTime t = SystemTime(std::chrono::milliseconds(1'700'000'000'123));
  const std::string before = timestampString(t);
  EXPECT_EQ(before, "22:13:20.123");
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(timestampString(t), before);
    std::setlocale(LC_ALL, "C");
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace kestrune
