#include "execution/app_target_resolver.h"

#include <gtest/gtest.h>

#include "execution/app_bundle_index.h"
#include "platform/fake/fake_workspace.h"

namespace kestrune {
namespace {

using platform::ActivationPolicy;
using platform::FakeWorkspace;
using platform::RunningApplication;
using Target = AppTargetResolver::Target;

RunningApplication app(int32_t pid, std::optional<std::string> name, std::optional<std::string> bundle,
                       ActivationPolicy policy = ActivationPolicy::regular) {
  return {.pid = pid, .localizedName = std::move(name), .bundleIdentifier = std::move(bundle), .activationPolicy = policy};
}

std::optional<std::string> none() { return std::nullopt; }

TEST(AppTargetResolver, CanonicalTarget) {
  struct Case {
    std::optional<std::string> name, bundle;
    Target expected;
  };
  const Case cases[] = {
      {" org.Example.App ", none(), {none(), "org.Example.App"}},   // a lone dotted name is a bundle id
      {"Node.js Console", none(), {"Node.js Console", none()}},     // a dot and a space: still a name
      {"Name", " ", {"Name", none()}},
      {"org.a.b", "org.c.d", {"org.a.b", "org.c.d"}},
      {" ", none(), {none(), none()}},
  };
  for (const auto& c : cases) EXPECT_EQ(AppTargetResolver::canonicalizeTarget(c.name, c.bundle), c.expected);
}

TEST(AppTargetResolver, MatchScores) {
  RunningApplication editor = app(5, "Text Editor", "org.gnome.TextEditor");
  struct Case {
    std::optional<std::string> name, bundle;
    std::optional<int32_t> frontmost;
    bool active;
    int expected;
  };
  const Case cases[] = {
      {none(), "ORG.GNOME.TEXTEDITOR", std::nullopt, false, 310},  // equal (250) and contained (60)
      {"text editor", none(), std::nullopt, false, 340},           // equal (220) and contained (120)
      {none(), "texteditor", std::nullopt, false, 180},            // last component (120) and contained (60)
      {"Editor", none(), std::nullopt, false, 120},                // one word of the name
      {none(), "gnome", std::nullopt, false, 60},                  // contained only
      {none(), "gnome", 5, true, 120},
      {"Other", "org.other", 5, true, 60},                   // frontmost and active alone
      {none(), none(), 6, false, 0},
  };
  for (const auto& c : cases) {
    RunningApplication a = editor;
    a.isActive = c.active;
    EXPECT_EQ(AppTargetResolver::matchScore(a, c.name, c.bundle, c.frontmost), c.expected)
        << c.name.value_or("-") << " " << c.bundle.value_or("-");
  }
  // An application without identifier gets no points from the bundle rows, even for a target
  // ending in ".".
  EXPECT_EQ(AppTargetResolver::matchScore(app(1, "x", none()), none(), "org.", std::nullopt), 0);
}

TEST(AppTargetResolver, FindRunningAppThresholdTiesAndPolicy) {
  FakeWorkspace ws;
  RunningApplication files = app(2, "Files", "org.gnome.Nautilus");
  // A contained bundle identifier scores 60: not enough alone; with the active bonus it is 80,
  // which is enough.
  ws.setRunning({files});
  EXPECT_FALSE(AppTargetResolver::findRunningApp(ws, none(), "gnome").has_value());
  files.isActive = true;
  ws.setRunning({files});
  EXPECT_EQ(AppTargetResolver::findRunningApp(ws, none(), "gnome")->pid, 2);

  // Ties keep the earlier application; a better score later replaces it.
  ws.setRunning({app(2, "Files", "org.gnome.Nautilus"), app(3, "Terminal", "org.gnome.Terminal"),
                 app(4, "Terminal", "org.other.Terminal"), app(5, "Terminal Plus", "org.plus")});
  EXPECT_EQ(AppTargetResolver::findRunningApp(ws, "terminal", none())->pid, 3);
  EXPECT_EQ(AppTargetResolver::findRunningApp(ws, "terminal", "org.other.terminal")->pid, 4);
  ws.setFrontmostPid(4);
  EXPECT_EQ(AppTargetResolver::findRunningApp(ws, "terminal", none())->pid, 4) << "frontmost and active break the tie";

  // Only regular applications are candidates.
  ws.setRunning({app(1, "Gnome Helper", "org.gnome.Shell.Helper", ActivationPolicy::accessory)});
  EXPECT_FALSE(AppTargetResolver::findRunningApp(ws, "Gnome Helper", none()).has_value());
  ws.setRunning({});
  EXPECT_FALSE(AppTargetResolver::findRunningApp(ws, "x", "y").has_value());
}

class ResolutionTest : public ::testing::Test {
 protected:
  FakeWorkspace ws;
  AppBundleIndex index{ws};
};

TEST_F(ResolutionTest, ResolveOnMainActorOrder) {
  ws.setRunning({app(3, " Text Editor ", "Org.Gnome.TextEditor")});
  ws.setInstalled({{"org.example.Mail", "/a/org.example.Mail.desktop", "Mail", std::nullopt},
                   {"org.example.Calc", "/a/org.example.Calc.desktop", "Calculator", std::nullopt}});
  struct Case {
    std::optional<std::string> name, bundle;
    Target expected;
  };
  const Case cases[] = {
      // A running application wins, with its own name and identifier.
      {"editor", none(), {"Text Editor", "org.gnome.texteditor"}},
      // An installed bundle identifier that nothing running matches: kept, lower-cased, nothing launched.
      {"My Mail", "Org.Example.Mail", {"My Mail", "org.example.mail"}},
      {"Org.Example.Mail", none(), {none(), "org.example.mail"}},
      // Unknown bundle identifier, name from the index of installed applications.
      {"calculator", "com.unknown", {"calculator", "org.example.calc"}},
      // Nothing known: the trimmed name with the lower-cased given identifier, or none.
      {"  Nothing Here ", "Com.Unknown", {"Nothing Here", "com.unknown"}},
      {"Nothing Here", none(), {"Nothing Here", none()}},
      {none(), "Com.Unknown", {none(), "com.unknown"}},
      {none(), none(), {none(), none()}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppTargetResolver::resolveTarget(ws, index, c.name, c.bundle), c.expected)
        << c.name.value_or("-") << " / " << c.bundle.value_or("-");
  EXPECT_TRUE(ws.launches().empty());
}

TEST_F(ResolutionTest, FrontmostFallbackSkipsThisProgram) {
  ws.setRunning({app(3, "Terminal", "org.gnome.Terminal")});
  ws.setFrontmostApplication(RunningApplication{.pid = 1, .localizedName = "Kestrune", .bundleIdentifier = "Kestrune"});
  EXPECT_EQ(AppTargetResolver::resolveWithFrontmostFallback(ws, index, "Nowhere", none()), (Target{"Nowhere", none()}));
  EXPECT_EQ(AppTargetResolver::resolveThunk(ws, index, "terminal", none()), (Target{"Terminal", "org.gnome.terminal"}));
  ws.setFrontmostPid(3);
  EXPECT_EQ(AppTargetResolver::resolveThunk(ws, index, "Nowhere", none()), (Target{"Terminal", "org.gnome.terminal"}));
  EXPECT_EQ(AppRuntimeIdentity::frontmost(ws), (AppRuntimeIdentity{"Terminal", "org.gnome.terminal", 3}));
  EXPECT_TRUE(AppTargetResolver::isOwnBundleIdentifier(ws, " KESTRUNE "));
  ws.setOwnBundleIdentifier(std::nullopt);
  EXPECT_FALSE(AppTargetResolver::isOwnBundleIdentifier(ws, "kestrune"));
}

TEST_F(ResolutionTest, KnownBundleIdentifiers) {
  ws.setInstalled({{"org.example.Mail", "/a/m.desktop", "Mail", std::nullopt}});
  ws.setRunning({app(4, "Tool", "Org.Example.Tool", ActivationPolicy::accessory)});
  EXPECT_TRUE(AppTargetResolver::isKnownBundleIdentifier(ws, "org.example.mail"));
  EXPECT_TRUE(AppTargetResolver::isKnownBundleIdentifier(ws, "org.example.tool")) << "running, any policy";
  EXPECT_FALSE(AppTargetResolver::isKnownBundleIdentifier(ws, "org.example"));
}

TEST(AppTargetResolver, BundleIdentifierLook) {
  EXPECT_TRUE(AppTargetResolver::looksLikeBundleIdentifier(" org.gnome.Terminal\n"));
  EXPECT_TRUE(AppTargetResolver::looksLikeBundleIdentifier("Node.js"));
  EXPECT_FALSE(AppTargetResolver::looksLikeBundleIdentifier("Node.js Console"));
  EXPECT_FALSE(AppTargetResolver::looksLikeBundleIdentifier("Terminal"));
}

}  // namespace
}  // namespace kestrune
