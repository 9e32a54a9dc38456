/*
 * Checks how an AppRuntimeIdentity is built from a running application's name, bundle identifier
 * and pid. Both strings are trimmed and the identifier is lowercased, a blank name falls back to
 * the identifier, and a blank identifier is dropped; frontmost reads the workspace's frontmost
 * process on each call.
 */
#include "platform/app_runtime_identity.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_workspace.h"

namespace kestrune::platform {
namespace {

// Builds a RunningApplication from the three values each case varies, moving the optional strings
// in.
RunningApplication app(int32_t pid, std::optional<std::string> name, std::optional<std::string> bundle) {
  return {.pid = pid, .localizedName = std::move(name), .bundleIdentifier = std::move(bundle)};
}

TEST(AppRuntimeIdentity, IdentityOfARunningApplication) {
  EXPECT_EQ(AppRuntimeIdentity::from(app(7, "  Text Editor \n", " Org.Example.Editor ")),
            (AppRuntimeIdentity{"Text Editor", "org.example.editor", 7}));
  // A name of only spaces is replaced by the lowercased bundle identifier.
  EXPECT_EQ(AppRuntimeIdentity::from(app(7, "  ", "Org.X")), (AppRuntimeIdentity{"org.x", "org.x", 7}));
  EXPECT_EQ(AppRuntimeIdentity::from(app(7, "Name", "  ")), (AppRuntimeIdentity{"Name", std::nullopt, 7}));
  // With no name and a blank identifier nothing is left to identify the application, so no
  // identity is made.
  EXPECT_FALSE(AppRuntimeIdentity::from(app(7, std::nullopt, " ")).has_value());
}

TEST(AppRuntimeIdentity, FrontmostIsReadAfresh) {
  FakeWorkspace workspace;
  // An empty workspace has no frontmost process, so there is no identity yet.
  EXPECT_FALSE(AppRuntimeIdentity::frontmost(workspace).has_value());
  workspace.setRunning({app(2, "Files", "org.gnome.Files"), app(3, "Terminal", "org.gnome.Terminal")});
  workspace.setFrontmostPid(3);
  EXPECT_EQ(AppRuntimeIdentity::frontmost(workspace), (AppRuntimeIdentity{"Terminal", "org.gnome.terminal", 3}));
}

}  // namespace
}  // namespace kestrune::platform
