/*
 * Tests the index that maps application names to desktop identifiers. It covers splitting a name
 * into normalised keys and filtering out background-style running applications. It also covers
 * lookups against a fixture tree of desktop entries, read once through the XDG reader under a
 * German locale. Lookups scan installed applications lazily, at most once per index. They match
 * exact keys before unique partial matches, fall back to running applications, and remember each
 * answer. The fake workspace counts installed readings so the tests can assert how many scans
 * happened.
 */
#include "execution/app_bundle_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/fake/fake_workspace.h"
#include "platform/linux/desktop_applications.h"
#include "support/xdg_fixture.h"

namespace kestrune {
namespace {

using platform::ActivationPolicy;
using platform::FakeWorkspace;
using platform::RunningApplication;
using testing::XdgFixture;

// Key order is not part of the contract, so both sides are sorted before comparison; duplicate
// keys would still differ.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(AppBundleIndex, NameKeys) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
  };
  // Every key is trimmed and lower-cased, and trailing parenthesised groups are dropped as an
  // extra key. Whitespace runs collapse to one space as a further key when that changes the text:
  // "Office  (2024) " yields "office  (2024)", "office" and "office (2024)". A name that is only a
  // group, or whose parenthesis is unbalanced, keeps just itself, and a blank name yields no keys.
  const std::vector<Case> cases = {
      {"  Firefox ESR ", {"firefox esr"}},
      {"Visual Studio Code (Insiders)", {"visual studio code (insiders)", "visual studio code"}},
      {"Office  (2024) ", {"office  (2024)", "office", "office (2024)"}},
      {"Fixture\t\tAlpha", {"fixture\t\talpha", "fixture alpha"}},
      {"App (a) (b)", {"app (a) (b)", "app"}},
      {"(Beta)", {"(beta)"}},
      {"Tool)", {"tool)"}},
      {"ÉDITEUR (Bêta)", {"éditeur (bêta)", "éditeur"}},
      {"A\n(b\nc)", {"a\n(b\nc)", "a (b c)"}},  // "." of the pattern crosses no line break
      {" \n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(AppBundleIndex::normalizeAppName(c.name)), sorted(c.keys)) << c.name;
}

TEST(AppBundleIndex, UserApplications) {
  // No activation policy is given here, and that default still counts as a user application; only
  // the accessory policy excludes it.
  EXPECT_TRUE(AppBundleIndex::isUserApplication({.pid = 1, .localizedName = "Files", .bundleIdentifier = "org.gnome.Nautilus"}));
  EXPECT_FALSE(AppBundleIndex::isUserApplication({.pid = 1, .localizedName = "Files", .bundleIdentifier = "org.x",
                                                  .activationPolicy = ActivationPolicy::accessory}));
  // Each listed word excludes the application in any letter case, whether it appears in the
  // localized name or in the identifier.
  for (const char* word : {"Background", "TRAY", "service", "Helper", "indicator", "daemon", "agent", "Updater"}) {
    EXPECT_FALSE(AppBundleIndex::isUserApplication({.pid = 1, .localizedName = std::string("My ") + word}));
    EXPECT_FALSE(AppBundleIndex::isUserApplication({.pid = 1, .bundleIdentifier = std::string("org.") + word}));
  }
}

class BundleIndexOnFixtureTree : public ::testing::Test {
 protected:
  // The scan runs with LC_ALL set to a German locale so the Name[de] entry becomes a key. Its
  // result is stored in the fake workspace, so every lookup reads that stored list rather than the
  // directories.
  void SetUp() override {
    fx.write("home/applications/org.example.Studio.desktop", XdgFixture::entry("Studio Code (Insiders)"));
    fx.write("home/applications/org.example.Fixture.desktop", XdgFixture::entry("Fixture  Alpha"));
    fx.write("home/applications/dup-home.desktop", XdgFixture::entry("Duplicate Name"));
    fx.write("system/applications/dup-system.desktop", XdgFixture::entry("Duplicate Name"));
    fx.write("system/applications/org.example.Mailer.desktop", XdgFixture::entry("Mailer", "true", "Name[de]=Postbote\n"));
    fx.write("system/applications/org.example.Writer.desktop", XdgFixture::entry("Writer"));
    fx.write("system/applications/org.example.Rewriter.desktop", XdgFixture::entry("Rewriter"));
    // Nested entries get ids with the subdirectories joined by dashes. Four levels are indexed,
    // but this five-level entry is not.
    fx.write("system/applications/a/b/c/d/org.example.Deep.desktop", XdgFixture::entry("Deep Five"));
    fx.write("system/applications/a/b/c/org.example.Four.desktop", XdgFixture::entry("Deep Four"));
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ws.setInstalled(platform::xdg::DesktopApplications().installedApplications());
    ::unsetenv("LC_ALL");
  }

  XdgFixture fx;
  FakeWorkspace ws;
  AppBundleIndex index{ws};
};

TEST_F(BundleIndexOnFixtureTree, LookupsAfterOneScan) {
  struct Case {
    std::string query;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"  STUDIO CODE (INSIDERS) ", "org.example.Studio"},
      {"studio code", "org.example.Studio"},  // without the edition
      {"fixture alpha", "org.example.Fixture"},  // double space collapsed
      {"Fixture  Alpha", "org.example.Fixture"},
      {"duplicate name", "dup-home"},            // the first directory wins
      {"postbote", "org.example.Mailer"},        // localized Name
      {"org.example.mailer", "org.example.Mailer"},  // the id, in another letter case
      {"deep four", "a-b-c-org.example.Four"},
      {"deep five", std::nullopt},               // five levels down: not indexed
      {"postbo", "org.example.Mailer"},          // part of exactly one key
      {"mail", std::nullopt},                    // part of two keys ("mailer", the id), even of one application
      {"writer", "org.example.Writer"},          // exact key beats partial matches
      {"rite", std::nullopt},                    // part of two entries
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(index.lookup(c.query), c.bundle) << c.query;
  // All fourteen lookups share a single scan.
  EXPECT_EQ(ws.installedReadings(), 1);
}

TEST_F(BundleIndexOnFixtureTree, ScanRunsOncePerIndexAndAnswersAreRemembered) {
  EXPECT_FALSE(index.lookup(" ").has_value());
  // A blank query returns before the lazy scan, so the installed list is not read.
  EXPECT_FALSE(index.hasScanned()) << "a blank name never scans";
  EXPECT_EQ(ws.installedReadings(), 0);
  EXPECT_EQ(index.lookup("postbo"), "org.example.Mailer");
  // Installed later: the index has scanned already and does not see it.
  auto installed = ws.installedApplications();
  // The index captured the installed list during the scan, so this entry stays unseen until it
  // appears among the running applications.
  installed.push_back({"org.late.App", "/late.desktop", "Late Arrival", std::nullopt});
  ws.setInstalled(installed);
  EXPECT_FALSE(index.lookup("late arrival").has_value());
  // ... unless it runs; the running answer is remembered even after it quits.
  ws.setRunning({{.pid = 9, .localizedName = "Late Arrival", .bundleIdentifier = "org.late.App"}});
  EXPECT_EQ(index.lookup("LATE ARRIVAL"), "org.late.App");
  ws.setRunning({});
  EXPECT_EQ(index.lookup("late arrival"), "org.late.App");
  // The remembered partial match stays even when a new entry would make it ambiguous.
  ws.setRunning({{.pid = 10, .localizedName = "Postbox", .bundleIdentifier = "org.other.Postbox"}});
  EXPECT_EQ(index.lookup("postbo"), "org.example.Mailer");
}

TEST_F(BundleIndexOnFixtureTree, RunningAliasRules) {
  ws.setRunning({{.pid = 1, .localizedName = "Sync Agent", .bundleIdentifier = "org.sync.Agent"},
                 {.pid = 2, .localizedName = "Notes", .bundleIdentifier = std::nullopt},
                 {.pid = 3, .localizedName = "Notes Pro", .bundleIdentifier = "org.notes.Pro"},
                 {.pid = 4, .localizedName = "Player", .bundleIdentifier = "org.a.Player"},
                 {.pid = 5, .localizedName = "Player", .bundleIdentifier = "org.b.Player"}});
  EXPECT_FALSE(index.runningAppAlias("sync agent").has_value()) << "excluded keyword";
  // The first exact name has no identifier: the containment pass decides, and two names
  // ("notes", "notes pro") contain the key.
  EXPECT_FALSE(index.runningAppAlias("notes").has_value());
  EXPECT_EQ(index.runningAppAlias("notes pro"), "org.notes.Pro");
  EXPECT_EQ(index.runningAppAlias("player"), "org.a.Player") << "the first exact name";
  EXPECT_FALSE(index.runningAppAlias("play").has_value()) << "two containing names";
}

TEST_F(BundleIndexOnFixtureTree, ConcurrentMissesScanOnce) {
  std::vector<std::jthread> threads;
  std::vector<std::optional<std::string>> results(8);
  // The eight threads miss at the same time; clear() joins every jthread before the results are
  // checked.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { results[i] = index.lookup("studio code"); });
  threads.clear();
  for (const auto& r : results) EXPECT_EQ(r, "org.example.Studio");
  // Concurrent first lookups still read the installed list only once.
  EXPECT_EQ(ws.installedReadings(), 1);
}

}  // namespace
}  // namespace kestrune
