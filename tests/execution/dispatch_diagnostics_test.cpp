/*
 * Tests a per-key book of dispatches: probe reads the next ordinal and the times since the last
 * dispatch and the last ensure record without changing anything, bumpCounters counts a dispatch at
 * the injected clock's time, and recordEnsure starts the count over.
 */
#include "execution/dispatch_diagnostics.h"

#include <gtest/gtest.h>

#include "foundation/parameter_keys.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(DispatchDiagnostics, ProbeCountsDispatchesSinceTheEnsureRecord) {
  FakeClock clock;
  DispatchDiagnostics book(clock);
  const std::string key = "bid:org.gnome.gedit";

  // With no records at all, the probe gives ordinal 1 and the texts "na", "none" and "-".
  DispatchDiagnostics::DispatchProbe p = book.probe(key);
  EXPECT_EQ(p.dispatchOrdinal, 1);
  EXPECT_TRUE(p.firstDispatch);
  EXPECT_EQ(p.msSinceEnsure, "na");
  EXPECT_EQ(p.msSinceLastDispatch, "na");
  EXPECT_EQ(p.ensureOutcome, "none");
  EXPECT_FALSE(p.ensureFrontmostChanged);
  EXPECT_EQ(p.ensureDetailCode, "-");

  book.bumpCounters(key);
  clock.advance(5ms);
  book.bumpCounters(key);
  const std::uint64_t second = *book.lastDispatchNanos(key);
  EXPECT_EQ(book.count(key), 2);
  clock.advance(1500us);
  // Two bumps, then a probe 1.5 ms after the second: the ordinal is the count plus one (3), the
  // gap prints with one decimal, and probing leaves the stored dispatch time alone.
  p = book.probe(key);
  EXPECT_EQ(p.dispatchOrdinal, 3);
  EXPECT_FALSE(p.firstDispatch);
  EXPECT_EQ(p.msSinceLastDispatch, "1.5");
  EXPECT_EQ(*book.lastDispatchNanos(key), second);

  book.recordEnsure(key, "activated", "a|-|pid 1", "b|x|pid 2", true, 7u);
  // The ensure record zeroes the count, and with no clock advance the time since it prints as
  // "0.0".
  p = book.probe(key);
  EXPECT_EQ(p.dispatchOrdinal, 1);
  EXPECT_TRUE(p.firstDispatch);
  EXPECT_EQ(p.msSinceEnsure, "0.0");
  EXPECT_EQ(p.ensureOutcome, "activated");
  EXPECT_TRUE(p.ensureFrontmostChanged);
  EXPECT_EQ(p.ensureDetailCode, "7");
  EXPECT_EQ(*book.lastDispatchNanos(key), second);  // an ensure record leaves the dispatch time

  // Other keys are untouched.
  EXPECT_EQ(book.probe("app:other").dispatchOrdinal, 1);
}

TEST(DispatchDiagnostics, ScrollDispatchKey) {
  using Map = ParameterMap;
  const std::string bid(keys::bundleID), bidLong(keys::bundleIdentifier), app(keys::app), target(keys::targetApp);
  struct Case {
    Map parameters;
    const char* fallback;
    const char* key;
  };
  // A present short bundle key decides even when blank; a blank one skips the long key and falls
  // through to the app keys, then to the trimmed fallback.
  const Case cases[] = {
      {{{bid, " Org.Gnome.Gedit "}}, "x", "bid:org.gnome.gedit"},
      {{{bidLong, "ORG.X"}}, "x", "bid:org.x"},
      {{{bid, "  "}, {bidLong, "org.y"}}, "x", "app:x"},  // present but blank: the long key is not consulted
      {{{bid, ""}, {app, "Text Editor"}}, "x", "app:text editor"},
      {{{target, "Files"}}, "x", "app:files"},
      {{{app, " "}}, "Fallback", "unknown"},  // a present app key, even blank, hides the fallback
      {{}, " Step Text ", "app:step text"},
      {{}, "  ", "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrollDispatchKey(c.fallback, c.parameters), c.key) << c.key;
}

}  // namespace
}  // namespace kestrune
