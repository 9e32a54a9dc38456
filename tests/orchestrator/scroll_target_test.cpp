/*
 * Tests how a step's application is read and resolved against a fake workspace and the bundle
 * index built on it. nonGenericAppName trims a name and drops the generic ones.
 * resolveStepTargetApp picks which step field names the application. resolveScrollTargetApp
 * replaces the active target only when a different application is named. Each result is compared
 * as text built by describe, so one expected string checks both the display name and the bundle
 * id, which resolution lowercases.
 */
#include "orchestrator/scroll_target.h"

#include <gtest/gtest.h>

#include "execution/app_bundle_index.h"
#include "foundation/parameter_keys.h"
#include "platform/fake/fake_workspace.h"

namespace kestrune {
namespace {

using platform::FakeWorkspace;
using platform::RunningApplication;

// Builds a running application from pid, name and bundle id with designated initialisers; every
// other field keeps its default.
RunningApplication app(int32_t pid, std::string name, std::string bundle) {
  return {.pid = pid, .localizedName = std::move(name), .bundleIdentifier = std::move(bundle)};
}

ActionStep step(std::string action, std::string text, std::map<std::string, std::string> parameters = {}) {
  ActionStep s;
  s.actionType = std::move(action);
  s.text = std::move(text);
  s.parameters = std::move(parameters);
  return s;
}

// Turns a parameter-key constant into a std::string so it can be used as a map key in step
// parameters.
std::string k(std::string_view key) { return std::string(key); }

// Renders a target as name / bundle, with '-' for a missing part and 'absent' when nothing
// resolved, so one string compares both fields.
std::string describe(const std::optional<AppLockTarget>& target) {
  if (!target) return "absent";
  return target->appName.value_or("-") + " / " + target->bundleID.value_or("-");
}

TEST(NonGenericAppName, TrimsAndRejectsNamesOfThisProgram) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Names are trimmed of spaces and newlines first. Upper-case, padded and lower-case forms of the
  // generic words all count as generic. A blank name also gives nullopt.
  const Case cases[] = {
      {"  Files \n", "Files"}, {"SYSTEM", std::nullopt}, {" Agent ", std::nullopt}, {"runtime", std::nullopt},
      {"Orchestrator", std::nullopt}, {"self", std::nullopt}, {"  ", std::nullopt}, {"System Monitor", "System Monitor"},
  };
  for (const auto& c : cases) EXPECT_EQ(nonGenericAppName(c.text), c.expected) << c.text;
}

class ScrollTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two applications are running and one is only installed; the bundle ids are in mixed case so
    // the tests can see resolution lowercase them.
    ws.setRunning({app(11, "Files", "org.gnome.Nautilus"), app(12, "Text Editor", "org.gnome.TextEditor")});
    ws.setInstalled({{"org.example.Calc", "/apps/org.example.Calc.desktop", "Calculator", std::nullopt}});
  }
  std::string resolve(const ActionStep& s) { return describe(resolveStepTargetApp(ws, index, s)); }

  FakeWorkspace ws;
  // Declared after ws because members are constructed in declaration order and the index is built
  // from ws.
  AppBundleIndex index{ws};
};

TEST_F(ScrollTargetTest, WhatAStepResolvesTo) {
  struct Case {
    const char* label;
    ActionStep step;
    std::string expected;
  };
  // In the blank-bundle case a whitespace bundleID stops the lookup without falling back to
  // bundleIdentifier, so the name Nowhere keeps '-' for its bundle.
  const Case cases[] = {
      {"click naming an application", step("mouseLeftClick", "", {{k(keys::app), "files"}}), "Files / org.gnome.nautilus"},
      {"typing ignores its text", step("typeText", "Files"), "absent"},
      {"launch: the text wins over the parameter", step("launchApp", "Calculator", {{k(keys::app), "Files"}}),
       "Calculator / org.example.calc"},
      {"launch: a generic text gives way", step("launchApp", "  System ", {{k(keys::app), "Files"}}),
       "Files / org.gnome.nautilus"},
      {"alternative keys", step("scrollUpDown", "", {{k(keys::targetApp), "Text Editor"}}),
       "Text Editor / org.gnome.texteditor"},
      {"blank bundle key, alternative not read",
       step("typeText", "", {{k(keys::app), "Nowhere"}, {k(keys::bundleID), "  "},
                             {k(keys::bundleIdentifier), "org.gnome.Nautilus"}}),
       "Nowhere / -"},
      {"free-form kind with a name", step("somethingElse", "Files", {{k(keys::app), "Text Editor"}}),
       "Text Editor / org.gnome.texteditor"},
      {"nothing named", step("scrollUpDown", "Files"), "absent"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.step), c.expected) << c.label;
  // Resolving never launches anything, even for launchApp steps.
  EXPECT_TRUE(ws.launches().empty());
}

TEST_F(ScrollTargetTest, ActiveTargetFollowsADifferentApplicationOnly) {
  std::optional<AppLockTarget> active;
  const ActionStep click = step("mouseLeftClick", "", {{k(keys::app), "Files"}});
  // Returns true because the active target changed from empty to Files.
  EXPECT_TRUE(resolveScrollTargetApp(ws, index, click, active));
  EXPECT_EQ(describe(active), "Files / org.gnome.nautilus");

  // The same application again, named differently: unchanged.
  EXPECT_FALSE(resolveScrollTargetApp(ws, index, step("typeText", "", {{k(keys::bundleID), "ORG.GNOME.NAUTILUS"}}), active));
  EXPECT_EQ(describe(active), "Files / org.gnome.nautilus");

  // A step naming nothing never clears it.
  EXPECT_FALSE(resolveScrollTargetApp(ws, index, step("pressShortcut", "Text Editor"), active));
  EXPECT_EQ(describe(active), "Files / org.gnome.nautilus");

  EXPECT_TRUE(resolveScrollTargetApp(ws, index, step("scrollUpDown", "", {{k(keys::app), "text editor"}}), active));
  EXPECT_EQ(describe(active), "Text Editor / org.gnome.texteditor");
}

TEST_F(ScrollTargetTest, LaunchStepsTakeTheLaunchedApplication) {
  std::optional<AppLockTarget> active = AppLockTarget{"Files", "org.gnome.nautilus"};
  // Launched and running: its running identity.
  ws.setRunning({app(11, "Files", "org.gnome.Nautilus"), app(13, "Calculator", "org.example.Calc")});
  EXPECT_TRUE(resolveScrollTargetApp(ws, index, step("launchApp", "calculator"), active));
  EXPECT_EQ(describe(active), "Calculator / org.example.calc");

  // Not (yet) running: the frontmost application stands in for it.
  ws.setFrontmostPid(11);
  // Nowhere is neither running nor installed, yet a change is reported: the frontmost pid 11
  // replaces Calculator as the active target.
  EXPECT_TRUE(resolveScrollTargetApp(ws, index, step("launchApp", "Nowhere"), active));
  EXPECT_EQ(describe(active), "Files / org.gnome.nautilus");
  EXPECT_TRUE(ws.launches().empty());
}

}  // namespace
}  // namespace kestrune
