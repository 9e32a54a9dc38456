// Bringing a step's application forward on a real X display under a window manager: fixture
// desktop entries start xterm under window classes of their own. An application that is not
// running is started once and found frontmost; one that runs behind another window is activated
// and never started a second time.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"
#include "execution/dispatch_diagnostics.h"
#include "orchestrator/application_targeting_texts.h"
#include "orchestrator/target_activation.h"
#include "platform/x11/x11_workspace.h"
#include "support/counting_workspace.h"
#include "support/diagnostic_recorder.h"
#include "support/xdg_fixture.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::FrontmostTarget;
using testing::XdgFixture;
namespace texts = targeting_texts;

// Generous: the test is about what happens, not how fast (the benchmark measures that), and
// the machine may be busy.
constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

class TargetActivationDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Alpha", "Beta"}) {
      const std::string cls = std::string("KestruneTarget") + name;
      fx.write("home/applications/org.kestrune.Target" + std::string(name) + ".desktop",
               XdgFixture::entry(std::string("Target ") + name, "xterm -class " + cls,
                                 "StartupWMClass=" + cls + "\n"));
    }
  }

  void TearDown() override {
    std::set<int32_t> pids;
    for (const auto& app : x11->runningApplications()) {
      if (app.bundleIdentifier && app.bundleIdentifier->starts_with("org.kestrune.Target")) pids.insert(app.pid);
    }
    for (int32_t pid : pids) ::kill(-pid, SIGTERM);
    for (int32_t pid : pids) {
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    }
  }

  int runningCount(const std::string& bundle) {
    int n = 0;
    for (const auto& app : x11->runningApplications()) n += app.bundleIdentifier == bundle ? 1 : 0;
    return n;
  }

  // Starts an application behind the activation's back and waits for its window.
  bool startDirectly(const std::string& bundle) {
    if (!x11->launchApplication(bundle).started) return false;
    return platform::waitUntilFrontmost(*x11, FrontmostTarget::application(std::nullopt, bundle), kWindowLimit, {})
        .has_value();
  }

  XdgFixture fx;
  std::unique_ptr<platform::Workspace> x11 = platform::createX11Workspace();
  testing::CountingWorkspace workspace{*x11};
  AppBundleIndex index{workspace};
  SystemAppLauncher launcher{workspace, index};
  DispatchDiagnostics diagnostics;
  testing::DiagnosticRecorder log;
  TargetActivation activation{{workspace, index, launcher, &diagnostics, nullptr, nullptr, log.writer(),
                               TargetActivation::Limits{kWindowLimit, kWindowLimit}}};
};

TEST_F(TargetActivationDesktopTest, ApplicationNotRunningIsStartedOnceAndFoundFrontmost) {
  ASSERT_EQ(runningCount("org.kestrune.TargetAlpha"), 0);
  EXPECT_TRUE(activation.ensureTargetApplicationActive("Target Alpha", ""))
      << (log.messages().empty() ? "" : log.messages().back());
  EXPECT_EQ(workspace.launches(), 1);
  EXPECT_EQ(workspace.activations(), 0);
  const auto front = AppRuntimeIdentity::frontmost(*x11);
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->bundleID, "org.kestrune.targetalpha");
  const auto record = diagnostics.ensureRecord("bid:org.kestrune.targetalpha");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->outcome, texts::outcomeLaunched);
  EXPECT_TRUE(record->frontmostChanged);

  // The next step for the same application finds it in front and starts nothing.
  EXPECT_TRUE(activation.ensureTargetApplicationActive("target alpha", ""));
  EXPECT_EQ(diagnostics.ensureRecord("bid:org.kestrune.targetalpha")->outcome, texts::outcomeAlreadyFrontmost);
  EXPECT_EQ(workspace.launches(), 1);
  EXPECT_EQ(runningCount("org.kestrune.TargetAlpha"), 1);
}

TEST_F(TargetActivationDesktopTest, RunningApplicationInTheBackgroundComesForwardWithoutASecondLaunch) {
  ASSERT_TRUE(startDirectly("org.kestrune.TargetAlpha"));
  ASSERT_TRUE(startDirectly("org.kestrune.TargetBeta"));
  ASSERT_EQ(AppRuntimeIdentity::frontmost(*x11)->bundleID, "org.kestrune.targetbeta");

  EXPECT_TRUE(activation.ensureTargetApplicationActive("Target Alpha", ""))
      << (log.messages().empty() ? "" : log.messages().back());
  EXPECT_EQ(workspace.launches(), 0);
  EXPECT_EQ(workspace.activations(), 1);
  EXPECT_EQ(AppRuntimeIdentity::frontmost(*x11)->bundleID, "org.kestrune.targetalpha");
  const auto record = diagnostics.ensureRecord("bid:org.kestrune.targetalpha");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->outcome, texts::outcomeActivated);
  EXPECT_TRUE(record->frontmostChanged);
  EXPECT_EQ(runningCount("org.kestrune.TargetAlpha"), 1);
}

}  // namespace
}  // namespace kestrune
