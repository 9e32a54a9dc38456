// The X11 workspace against real programs under a window manager: xterm windows with their own
// window classes stand for installed applications described by fixture desktop entries.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/x11/x11_workspace.h"
#include "support/xdg_fixture.h"

// Xlib last: its macros (None, Bool, Status) clash with the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;
using testing::XdgFixture;

constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

// Builds a desktop entry whose Exec starts xterm with its own window class, so each entry gets a
// distinct window; the name doubles as the window title.
std::string xtermEntry(const std::string& name, const std::string& windowClass, const std::string& extra = "") {
  return XdgFixture::entry(name, "xterm -class " + windowClass + " -title \"" + name + "\"", extra);
}

// Ends every launched process group when the test ends, whatever happened.
struct Launched {
  std::vector<int32_t> pids;
  // A negative pid sends SIGTERM to the whole process group, then each process gets up to 200 ×
  // 10ms = 2s to end.
  ~Launched() {
    for (int32_t pid : pids) ::kill(-pid, SIGTERM);
    for (int32_t pid : pids) {
      for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    }
  }
  // Only launches that started are recorded for cleanup; the pid is returned either way, so the
  // caller's ASSERT_GT rejects failed launches.
  int32_t add(const LaunchResult& r) {
    if (r.started) pids.push_back(r.pid);
    return r.pid;
  }
};

// Returns a copy of the first entry with that pid.
std::optional<RunningApplication> findPid(const std::vector<RunningApplication>& apps, int32_t pid) {
  for (const auto& a : apps) {
    if (a.pid == pid) return a;
  }
  return std::nullopt;
}

class WorkspaceDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This entry sets StartupWMClass to match its window class exactly.
    fixture.write("home/applications/org.kestrune.FixtureAlpha.desktop",
                  xtermEntry("Fixture Alpha", "FixtureAlpha", "StartupWMClass=FixtureAlpha\n"));
    // No StartupWMClass: the id stands for the window class (compared ignoring case).
    fixture.write("home/applications/fixture-beta.desktop", xtermEntry("Fixture Beta", "Fixture-Beta"));
    workspace = createX11Workspace();
  }

  XdgFixture fixture;
  std::unique_ptr<Workspace> workspace;
  // Declared last, so it is destroyed first and ends the launched programs while the workspace and
  // the fixture still exist.
  Launched launched;
};

TEST_F(WorkspaceDesktopTest, LaunchedApplicationsBecomeFrontmostListedAndActivatable) {
  const int32_t alpha = launched.add(workspace->launchApplication("org.kestrune.FixtureAlpha"));
  ASSERT_GT(alpha, 0);
  // Waits up to kWindowLimit for the frontmost application to match the id, with no process given.
  auto front = waitUntilFrontmost(*workspace, FrontmostTarget::application(std::nullopt, "org.kestrune.FixtureAlpha"), kWindowLimit, {});
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, alpha);
  EXPECT_EQ(front->localizedName, "Fixture Alpha");
  EXPECT_TRUE(front->isActive);
  EXPECT_EQ(front->activationPolicy, ActivationPolicy::regular);

  // By name, in another letter case: the entry whose Name matches.
  const int32_t beta = launched.add(workspace->launchApplicationNamed("  fixture   BETA "));
  ASSERT_GT(beta, 0);
  front = waitUntilFrontmost(*workspace, FrontmostTarget::process(beta), kWindowLimit, {});
  ASSERT_TRUE(front.has_value());
  // The bundle identifier is the desktop file's id, not the window class Fixture-Beta.
  EXPECT_EQ(front->bundleIdentifier, "fixture-beta");
  EXPECT_EQ(front->localizedName, "Fixture Beta");

  const auto running = workspace->runningApplications();
  auto a = findPid(running, alpha);
  auto b = findPid(running, beta);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->bundleIdentifier, "org.kestrune.FixtureAlpha");
  // Beta came up last, so in the listing only it is active.
  EXPECT_FALSE(a->isActive);
  EXPECT_TRUE(b->isActive);
  EXPECT_LT(std::find(running.begin(), running.end(), *a), std::find(running.begin(), running.end(), *b))
      << "applications come in the order of their first window";

  // activate succeeds for a pid that owns a window; the wait then checks that focus really moved.
  ASSERT_TRUE(workspace->activate(alpha));
  front = waitUntilFrontmost(*workspace, FrontmostTarget::process(alpha), kWindowLimit, {});
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->bundleIdentifier, "org.kestrune.FixtureAlpha");
  EXPECT_FALSE(workspace->activate(999999)) << "no window belongs to that process";
}

TEST_F(WorkspaceDesktopTest, LowerCasedIdAndPathProgramsLaunch) {
  // The id in lower case still finds org.kestrune.FixtureAlpha.
  const int32_t alpha = launched.add(workspace->launchApplication("org.kestrune.fixturealpha"));
  ASSERT_GT(alpha, 0);
  EXPECT_TRUE(waitUntilFrontmost(*workspace, FrontmostTarget::process(alpha), kWindowLimit, {}));

  // The desktop file found for an identifier opens the application.
  const auto url = workspace->urlForApplication("FIXTURE-BETA");
  ASSERT_TRUE(url.has_value());
  // The URL is the entry's file path under the fixture root, found even though the id was given in
  // upper case.
  EXPECT_EQ(*url, fixture.root() + "/home/applications/fixture-beta.desktop");
  const int32_t opened = launched.add(workspace->openApplication(*url));
  ASSERT_GT(opened, 0);
  EXPECT_TRUE(waitUntilFrontmost(*workspace, FrontmostTarget::process(opened), kWindowLimit, {}));

  // A program on PATH that no entry names: started by its exact file name, without arguments.
  const int32_t plain = launched.add(workspace->launchApplicationNamed("xterm"));
  ASSERT_GT(plain, 0);
  auto front = waitUntilFrontmost(*workspace, FrontmostTarget::process(plain), kWindowLimit, {});
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->bundleIdentifier, "XTerm") << "without an entry the window class names it";

  // Refused: a name that looks like an option, an absolute path, and a name not on PATH; each
  // comes with an explanation.
  for (const char* refused : {"-e", "/usr/bin/xterm", "no-such-program-kestrune"}) {
    const auto r = workspace->launchApplicationNamed(refused);
    EXPECT_FALSE(r.started) << refused;
    EXPECT_FALSE(r.explanation.empty());
  }
  // An id with no desktop entry starts nothing.
  EXPECT_FALSE(workspace->launchApplication("org.kestrune.Missing").started);
}

TEST_F(WorkspaceDesktopTest, OwnProcessIsFrontmostButNeverListed) {
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // A bare window of this test process, with a class hint and _NET_WM_PID so the workspace can tie
  // it to the pid.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("kestrune-test"), const_cast<char*>("KestruneTest")};
  XSetClassHint(display, window, &hint);
  const long pid = ::getpid();
  // Xlib takes 32-bit CARDINAL data as an array of long, hence pid is declared as a long.
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(display, window);
  // XFlush sends the queued requests to the server without waiting for a reply.
  XFlush(display);

  auto front = waitUntilFrontmost(*workspace, FrontmostTarget::process(static_cast<int32_t>(pid)), kWindowLimit, {});
  ASSERT_TRUE(front.has_value()) << "the window manager focuses the new window";
  EXPECT_EQ(front->bundleIdentifier, kOwnBundleIdentifier) << "whatever its window class";
  EXPECT_EQ(front->localizedName, "KestruneTest");
  // The test's own process is frontmost, yet it is left out of the running list.
  EXPECT_FALSE(findPid(workspace->runningApplications(), static_cast<int32_t>(pid)).has_value());
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

TEST(WorkspaceWithoutDisplay, ReportsNothingAndDoesNotCrash) {
  // No server is expected at display :59999, so every query must answer empty or false without
  // failing.
  auto workspace = createX11Workspace(":59999");
  EXPECT_FALSE(workspace->frontmostApplication().has_value());
  EXPECT_TRUE(workspace->runningApplications().empty());
  EXPECT_FALSE(workspace->activate(1));
}

}  // namespace
}  // namespace kestrune::platform
