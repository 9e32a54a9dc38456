// Launching applications as a launchApp step does (resolution, then the attempts) on a real X
// display, and resolving the launched applications afterwards. Fixture desktop entries start
// xterm under window classes of their own.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"

#include "execution/executor_error.h"
#include "execution/app_target_resolver.h"
#include "execution/executor_error.h"
#include "platform/x11/x11_workspace.h"
#include "support/xdg_fixture.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::FrontmostTarget;
using testing::XdgFixture;

constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

class AppLaunchDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
      const std::string cls = std::string("KestruneLaunch") + name;
      fx.write("home/applications/org.kestrune.Launch" + std::string(name) + ".desktop",
               XdgFixture::entry(std::string("Launch ") + name, "xterm -class " + cls,
                                 "StartupWMClass=" + cls + "\n"));
    }
  }

  void TearDown() override {
    std::set<int32_t> pids;
    for (const auto& app : workspace->runningApplications()) {
      if (app.bundleIdentifier && app.bundleIdentifier->starts_with("org.kestrune.Launch")) pids.insert(app.pid);
    }
    for (int32_t pid : pids) ::kill(-pid, SIGTERM);
    for (int32_t pid : pids) {
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    }
  }

  // Launches through the executor's launcher, then waits for the application's window.
  std::optional<platform::AppRuntimeIdentity> launch(const std::string& target, const std::string& bundle,
                                           const std::string& expectedBundle) {
    launcher.launch(target, bundle, {});
    auto front = platform::waitUntilFrontmost(*workspace, FrontmostTarget::application(std::nullopt, expectedBundle),
                                              kWindowLimit, {});
    if (!front) return std::nullopt;
    return AppRuntimeIdentity::from(*front);
  }

  XdgFixture fx;
  std::unique_ptr<platform::Workspace> workspace = platform::createX11Workspace();
  AppBundleIndex index{*workspace};
  AppLaunchResolver resolver{*workspace, index};
  SystemAppLauncher launcher{*workspace, index};
};

TEST_F(AppLaunchDesktopTest, ByIdLowerCasedIdAndNameThenResolveAndActivate) {
  auto alpha = launch("Launch Alpha", "org.kestrune.LaunchAlpha", "org.kestrune.LaunchAlpha");
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(alpha->name, "Launch Alpha");
  EXPECT_EQ(alpha->bundleID, "org.kestrune.launchalpha");

  // The Parts lower-case identifiers; desktop-file ids are case-sensitive.
  auto beta = launch("", "org.kestrune.launchbeta", "org.kestrune.LaunchBeta");
  ASSERT_TRUE(beta.has_value());
  EXPECT_EQ(beta->name, "Launch Beta");

  // By name alone: the index finds the entry.
  EXPECT_EQ(resolver.resolve("launch gamma", ""),
            (std::vector<AppLaunchResolver::LaunchAttempt>{
                {AppLaunchResolver::LaunchAttempt::Kind::byBundleIdentifier, "org.kestrune.LaunchGamma"},
                {AppLaunchResolver::LaunchAttempt::Kind::byName, "launch gamma"}}));
  auto gamma = launch("launch gamma", "", "org.kestrune.LaunchGamma");
  ASSERT_TRUE(gamma.has_value());

  // The running applications now answer resolutions, and the launch resolution names the new one.
  EXPECT_EQ(AppTargetResolver::findRunningApp(*workspace, "Launch Alpha", std::nullopt)->pid, alpha->pid);
  EXPECT_EQ(AppTargetResolver::resolveThunk(*workspace, index, "launch beta", std::nullopt),
            (AppTargetResolver::Target{"Launch Beta", "org.kestrune.launchbeta"}));
  EXPECT_EQ(AppTargetResolver::resolveTarget(*workspace, index, std::nullopt, "ORG.KESTRUNE.LAUNCHGAMMA"),
            (AppTargetResolver::Target{"Launch Gamma", "org.kestrune.launchgamma"}));

  // Activation brings the earlier application back to the front.
  auto running = AppTargetResolver::findRunningApp(*workspace, std::nullopt, "org.kestrune.launchalpha");
  ASSERT_TRUE(running.has_value());
  ASSERT_TRUE(workspace->activate(running->pid));
  auto front = platform::waitUntilFrontmost(*workspace, FrontmostTarget::process(running->pid), kWindowLimit, {});
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(AppRuntimeIdentity::frontmost(*workspace), alpha);
}

TEST_F(AppLaunchDesktopTest, NothingToLaunchFails) {
  try {
    launcher.launch("no such application kestrune", "org.kestrune.Missing", {});
    FAIL() << "expected a failure";
  } catch (const ExecutorError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to launch after 2 attempts: open: no such application kestrune failed: no installed "
              "application or program is named no such application kestrune");
  }
}

}  // namespace
}  // namespace kestrune
