/*
 * Tests the application lock of the orchestrator: which application a step names, how two named
 * applications are compared, the check that notes but never blocks, and how the lock moves after a
 * step. Each fixture test builds one FakeWorkspace with two running applications and one that is
 * only installed. The AppBundleIndex and the ApplicationLock built over it resolve names and
 * identifiers from that workspace. describe flattens an optional target into one string, so a
 * single expectation compares both parts. Several tests also check that the workspace recorded no
 * launches or activations, so comparing and checking never start or focus an application.
 */
#include "orchestrator/application_lock.h"

#include <gtest/gtest.h>

#include "execution/app_bundle_index.h"
#include "foundation/parameter_keys.h"
#include "orchestrator/application_targeting_texts.h"
#include "platform/fake/fake_workspace.h"

namespace kestrune {
namespace {

using platform::FakeWorkspace;
using platform::RunningApplication;
namespace texts = targeting_texts;

// A typed nullopt, so expectations compare std::optional<std::string> with the same type and
// target literals can mix it with strings.
std::optional<std::string> none() { return std::nullopt; }

RunningApplication app(int32_t pid, std::string name, std::string bundle) {
  return {.pid = pid, .localizedName = std::move(name), .bundleIdentifier = std::move(bundle)};
}

// The action kind stays a raw string here; each test parses it with ActionType::fromRawValue when
// it needs the kind.
ActionStep step(std::string action, std::string text, std::map<std::string, std::string> parameters = {}) {
  ActionStep s;
  s.actionType = std::move(action);
  s.text = std::move(text);
  s.parameters = std::move(parameters);
  return s;
}

// Turns the string_view key constants into std::string so they can serve as keys in the parameter
// map initialisers.
std::string k(std::string_view key) { return std::string(key); }

// Both parts, "-" standing for absent, so targets compare in one expectation.
std::string describe(const std::optional<AppLockTarget>& target) {
  // An absent target reads "absent", while a present target with both parts missing reads "- / -",
  // so the two cases never compare equal.
  if (!target) return "absent";
  return target->appName.value_or("-") + " / " + target->bundleID.value_or("-");
}

TEST(AppLockTarget, ComponentDisplayTextAndLabel) {
  // Surrounding spaces and newlines are trimmed. A blank or absent component becomes nullopt, and
  // letter case is kept.
  EXPECT_EQ(normalizedComponent(std::string(" \n Files \n")), "Files");
  EXPECT_EQ(normalizedComponent(std::string("   ")), none());
  EXPECT_EQ(normalizedComponent(none()), none());
  EXPECT_EQ(normalizedComponent(std::string("Org.Mixed")), "Org.Mixed") << "letter case is kept";

  // The bundle identifier wins over the name when both are present. Two empty strings are treated
  // like two absent parts and give "-".
  EXPECT_EQ(displayText({"Files", none()}), "Files");
  EXPECT_EQ(displayText({"Files", "org.gnome.Nautilus"}), "org.gnome.Nautilus");
  EXPECT_EQ(displayText({none(), none()}), "-");
  EXPECT_EQ(displayText({std::string(), std::string()}), "-");
  EXPECT_EQ(shortLabelOrDash(std::nullopt), texts::noTargetLabel);
  EXPECT_EQ(shortLabelOrDash(AppLockTarget{"Files", none()}), "Files");
}

TEST(AppLockTarget, WhatAStepNames) {
  struct Case {
    const char* label;
    ActionStep step;
    std::string expected;
  };
  // Launch steps take the name from the step text and ignore the app parameters, but still read
  // the bundle from them. Other kinds read name and bundle from the parameters, with alternative
  // keys accepted. A present but blank bundleID does not fall back to bundleIdentifier. A
  // normalizedCoordinates flag that reads "true" after trimming, in any letter case, removes the
  // target. Shell commands name nothing.
  const Case cases[] = {
      {"launch: text and bundle, name parameters unused",
       step("launchApp", " Files ", {{k(keys::app), "Other"}, {k(keys::bundleID), " org.gnome.Nautilus "}}),
       "Files / org.gnome.Nautilus"},
      {"launch without text or bundle", step("launchApp", "  ", {{k(keys::app), "Other"}}), "absent"},
      {"typing: name and bundle parameters", step("typeText", "ignored", {{k(keys::app), "Files"}}), "Files / -"},
      {"alternative keys", step("mouseLeftClick", "", {{k(keys::targetApp), "Files"}, {k(keys::bundleIdentifier), "b.c"}}),
       "Files / b.c"},
      {"a present blank bundle key does not fall back",
       step("scrollUpDown", "", {{k(keys::app), "Files"}, {k(keys::bundleID), " "}, {k(keys::bundleIdentifier), "b.c"}}),
       "Files / -"},
      {"normalized flag in any case opts out",
       step("mouseDoubleLeftClick", "", {{k(keys::app), "Files"}, {k(keys::bundleID), "b.c"},
                                         {k(keys::normalizedCoordinates), " TRUE\n"}}),
       "absent"},
      {"a flag with another word does not", step("mouseRightClick", "", {{k(keys::app), "Files"},
                                                                        {k(keys::normalizedCoordinates), "false"}}),
       "Files / -"},
      {"kinds outside the lock", step("shellCommand", "Files", {{k(keys::app), "Files"}}), "absent"},
      {"step text is not used for clicks", step("mouseLeftClick", "Files"), "absent"},
  };
  // The kind is parsed from the same raw string the step carries, so appLockTarget gets both the
  // step and its parsed kind.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(appLockTarget(c.step, ActionType::fromRawValue(c.step.actionType))), c.expected) << c.label;
  }
}

class AppLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Calculator is only installed, not running. Its entry lets the index resolve the name
    // "Calculator" to org.example.Calc without a running process.
    ws.setRunning({app(11, "Files", "org.gnome.Nautilus"), app(12, "Text Editor", "org.gnome.TextEditor")});
    ws.setInstalled({{"org.example.Calc", "/apps/org.example.Calc.desktop", "Calculator", std::nullopt}});
  }
  FakeWorkspace ws;
  // index and lock keep references to ws. Members initialise in declaration order, so ws must stay
  // declared before them.
  AppBundleIndex index{ws};
  ApplicationLock lock{ws, index};
};

TEST_F(AppLockTest, IsSameApp) {
  struct Case {
    const char* label;
    AppLockTarget first, second;
    bool same;
  };
  // When both sides resolve, the lowercased identifiers decide, even against equal names. When
  // neither resolves, the names are compared ignoring case and trailing spaces. Two targets
  // without names are never the same application.
  const Case cases[] = {
      {"name and bundle resolve to one identifier", {"files", none()}, {none(), "ORG.GNOME.NAUTILUS"}, true},
      {"installed name and its identifier", {"Calculator", none()}, {none(), "org.example.calc"}, true},
      {"different resolved identifiers win over equal names", {"Nowhere", "org.gnome.Nautilus"},
       {"Nowhere", "org.gnome.TextEditor"}, false},
      {"unresolved names, case and spaces aside", {"NOWHERE APP", none()}, {"nowhere app ", none()}, true},
      {"unresolved different names", {"Nowhere", none()}, {"Elsewhere", none()}, false},
      {"no names: nothing to compare", {none(), none()}, {none(), none()}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSameApp(ws, index, c.first, c.second), c.same) << c.label;
  EXPECT_TRUE(ws.launches().empty());
  EXPECT_TRUE(ws.activations().empty());
}

TEST_F(AppLockTest, ChecksNeverBlockAndNoteEachCase) {
  const AppExecutionLockState unlocked;
  const AppExecutionLockState locked{AppLockTarget{"Files", "org.gnome.nautilus"}};
  struct Case {
    const char* label;
    ActionStep step;
    AppExecutionLockState state;
    std::optional<std::string> note;
  };
  // Expected notes: none outside the lock or for the same application; N1 when the step names
  // nothing; N2 with the resolved, lowercased identifier when no lock exists yet; N4 with the
  // locked identifier, then the step's identifier, or its raw name when it cannot be resolved.
  const Case cases[] = {
      {"outside the lock", step("pressShortcut", "", {{k(keys::app), "Text Editor"}}), locked, none()},
      {"no application (N1)", step("launchApp", " "), locked, std::string(texts::lockNoTarget)},
      {"normalized click names none (N1)",
       step("mouseLeftClick", "", {{k(keys::app), "Text Editor"}, {k(keys::normalizedCoordinates), "true"}}), locked,
       std::string(texts::lockNoTarget)},
      {"no lock yet (N2)", step("typeText", "", {{k(keys::app), "text editor"}}), unlocked,
       std::string(texts::lockNoLockLead) + "org.gnome.texteditor" + std::string(texts::lockNoLockTail)},
      {"same application", step("mouseLeftClick", "", {{k(keys::bundleID), "ORG.GNOME.NAUTILUS"}}), locked, none()},
      {"same application by name", step("typeText", "", {{k(keys::app), "files"}}), locked, none()},
      {"another application (N4)", step("typeText", "", {{k(keys::app), "Text Editor"}}), locked,
       std::string(texts::lockMismatchLead) + "org.gnome.nautilus" + std::string(texts::lockMismatchJoiner) +
           "org.gnome.texteditor" + std::string(texts::lockMismatchTail)},
      {"unresolvable launch (N4)", step("launchApp", "Nowhere"), locked,
       std::string(texts::lockMismatchLead) + "org.gnome.nautilus" + std::string(texts::lockMismatchJoiner) +
           "Nowhere" + std::string(texts::lockMismatchTail)},
  };
  // Every case must come back unblocked, with the lock state passed through unchanged; only the
  // note differs.
  for (const auto& c : cases) {
    const AppLockCheckResult result = lock.checkAppLock(c.step, c.state);
    EXPECT_EQ(result.note, c.note) << c.label;
    EXPECT_FALSE(result.blocked) << c.label;
    EXPECT_EQ(describe(result.lockState.target), describe(c.state.target)) << c.label;
  }
  EXPECT_TRUE(ws.launches().empty());
  EXPECT_TRUE(ws.activations().empty());
}

TEST_F(AppLockTest, RefreshFollowsTheLastResolvedStep) {
  const std::optional<AppLockTarget> files = AppLockTarget{"Files", "org.gnome.nautilus"};
  // Outside the lock, or naming nothing: unchanged.
  EXPECT_EQ(describe(lock.refreshAppLock(step("shellCommand", "", {{k(keys::app), "Text Editor"}}), files)),
            describe(files));
  // A normalized click names no application, so the lock stays on Files.
  EXPECT_EQ(describe(lock.refreshAppLock(step("mouseLeftClick", "", {{k(keys::app), "Text Editor"},
                                                                     {k(keys::normalizedCoordinates), "true"}}),
                                         files)),
            describe(files));
  // Typing into another application moves the lock to it, as resolved.
  EXPECT_EQ(describe(lock.refreshAppLock(step("typeText", "", {{k(keys::app), "text editor"}}), files)),
            "Text Editor / org.gnome.texteditor");
  // The first locked step sets it.
  EXPECT_EQ(describe(lock.refreshAppLock(step("typeText", "", {{k(keys::bundleID), "org.gnome.Nautilus"}}), std::nullopt)),
            "Files / org.gnome.nautilus");

  // After a launch the lock names the launched application as it now runs; when it does not run,
  // the frontmost application stands in (this program excepted).
  ws.setRunning({app(11, "Files", "org.gnome.Nautilus"), app(13, "Calculator", "org.example.Calc")});
  // Calculator now runs as pid 13, so the launch resolves to the running application. The
  // identifier is lowercased.
  EXPECT_EQ(describe(lock.refreshAppLock(step("launchApp", "calculator"), files)), "Calculator / org.example.calc");
  // Nowhere neither runs nor is installed, so the frontmost application, Files at pid 11, becomes
  // the lock.
  ws.setFrontmostPid(11);
  EXPECT_EQ(describe(lock.refreshAppLock(step("launchApp", "Nowhere"), std::nullopt)), "Files / org.gnome.nautilus");
  ws.setFrontmostApplication(RunningApplication{.pid = 1, .localizedName = "Kestrune", .bundleIdentifier = "kestrune"});
  EXPECT_EQ(describe(lock.refreshAppLock(step("launchApp", "Nowhere"), std::nullopt)), "Nowhere / -");
}

}  // namespace
}  // namespace kestrune
