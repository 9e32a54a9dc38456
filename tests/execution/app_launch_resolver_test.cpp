/*
 * Tests the launch resolver's list of attempts and the routine that runs those attempts. The list
 * comes, in order, from the trimmed given identifier, a matching running application, the index,
 * and finally the name, with exact repeats dropped. The runner tries each attempt in turn and
 * stops at the first success. Each failure is logged twice, and when all fail it throws with the
 * attempt count and the last message. The fake workspace records every launch request, so the
 * tests check which attempts actually ran.
 */
#include "execution/app_launch_resolver.h"

#include <gtest/gtest.h>

#include "execution/app_bundle_index.h"
#include "platform/fake/fake_workspace.h"

namespace kestrune {
namespace {

using platform::FakeWorkspace;
using platform::LaunchResult;
using Attempt = AppLaunchResolver::LaunchAttempt;
using Kind = Attempt::Kind;

Attempt byBundle(std::string s) { return {Kind::byBundleIdentifier, std::move(s)}; }
Attempt byName(std::string s) { return {Kind::byName, std::move(s)}; }

class LaunchResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Running applications set up the matching rules: Notes has no identifier, two names contain
    // "Viewer", and "Sticky Notes" contains "Notes".
    ws.setRunning({{.pid = 1, .localizedName = "Terminal", .bundleIdentifier = "org.gnome.Terminal"},
                   {.pid = 2, .localizedName = "Notes", .bundleIdentifier = std::nullopt},
                   {.pid = 3, .localizedName = "Sticky Notes", .bundleIdentifier = "org.sticky.Notes"},
                   {.pid = 4, .localizedName = "Photo Viewer", .bundleIdentifier = "org.a.Viewer"},
                   {.pid = 5, .localizedName = "Video Viewer", .bundleIdentifier = "org.b.Viewer"}});
    ws.setInstalled({{"org.gnome.Terminal", "/t.desktop", "Terminal", std::nullopt},
                     {"org.example.Calc", "/c.desktop", "Calculator", std::nullopt}});
  }

  FakeWorkspace ws;
  AppBundleIndex index{ws};
  AppLaunchResolver resolver{ws, index};
};

TEST_F(LaunchResolverTest, AttemptListsInOrderWithoutRepeats) {
  struct Case {
    std::string name, bundle;
    std::vector<Attempt> expected;
  };
  // Repeats are detected by exact string equality, so "org.example.calc" and "org.example.Calc"
  // both stay.
  const std::vector<Case> cases = {
      // The given identifier equals the running application's: listed once.
      {" Terminal ", " org.gnome.Terminal ", {byBundle("org.gnome.Terminal"), byName("Terminal")}},
      // Case matters for equality: the index's identifier differs from the given one.
      {"calculator", "org.example.calc", {byBundle("org.example.calc"), byBundle("org.example.Calc"), byName("calculator")}},
      // Two running applications only by containment: nothing from the running step.
      {"viewer", "", {byName("viewer")}},
      // The first exact name has no identifier: the containment pass decides (two names contain it).
      {"notes", "", {byName("notes")}},
      {"sticky notes", "", {byBundle("org.sticky.Notes"), byName("sticky notes")}},
      {"", "org.x.Only", {byBundle("org.x.Only")}},
      {"  ", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolver.resolve(c.name, c.bundle), c.expected) << c.name << "/" << c.bundle;
}

TEST_F(LaunchResolverTest, RunningStopsAtTheFirstSuccess) {
  RecordingLogSink sink;
  Logger::setSink(&sink);
  // With the fake's default handler, the unknown identifier fails and Terminal succeeds, so the
  // Calculator attempt never runs.
  runLaunchAttempts(ws, {byBundle("org.missing.App"), byBundle("org.gnome.Terminal"), byName("Calculator")});
  EXPECT_EQ(ws.launches(), (std::vector<FakeWorkspace::LaunchRequest>{
                               {FakeWorkspace::LaunchKind::bundleIdentifier, "org.missing.App"},
                               {FakeWorkspace::LaunchKind::bundleIdentifier, "org.gnome.Terminal"}}));
  const auto entries = sink.entries();
  // The second entry wraps the first failure message under "process error".
  ASSERT_EQ(entries.size(), 2u) << "one failure, logged twice";
  EXPECT_EQ(entries[0].message, "open: org.missing.App failed: no application org.missing.App");
  EXPECT_EQ(entries[1].message,
            "open: org.missing.App process error: open: org.missing.App failed: no application org.missing.App");
  EXPECT_EQ(entries[0].level, LogLevel::error);
  Logger::setSink(nullptr);
}

TEST_F(LaunchResolverTest, AllAttemptsFailingReportTheCountAndTheLastFailure) {
  ws.setLaunchHandler([](const FakeWorkspace::LaunchRequest& r) { return LaunchResult{false, 0, "no " + r.text}; });
  RecordingLogSink sink;
  Logger::setSink(&sink);
  try {
    // Four failures produce eight log entries, and the thrown message quotes only the last, the
    // name attempt.
    runLaunchAttempts(ws, {byBundle("a.b"), byBundle("c.d"), byBundle("e.f"), byName("G")});
    FAIL() << "expected a failure";
  } catch (const AppLaunchFailure& e) {
    EXPECT_STREQ(e.what(), "Failed to launch after 4 attempts: open: G failed: no G");
  }
  EXPECT_EQ(sink.entries().size(), 8u);
  try {
    // An empty list throws at once with a count of 0 and "unknown" as the failure.
    runLaunchAttempts(ws, {});
    FAIL() << "expected a failure";
  } catch (const AppLaunchFailure& e) {
    EXPECT_STREQ(e.what(), "Failed to launch after 0 attempts: unknown");
  }
  std::stop_source stop;
  // With the stop already requested, the runner throws without launching, so the launch count
  // stays at the four launches recorded earlier.
  stop.request_stop();
  EXPECT_THROW(runLaunchAttempts(ws, {byName("Calculator")}, stop.get_token()), AppLaunchFailure);
  EXPECT_EQ(ws.launches().size(), 4u) << "nothing starts after a stop request";
  Logger::setSink(nullptr);
}

}  // namespace
}  // namespace kestrune
