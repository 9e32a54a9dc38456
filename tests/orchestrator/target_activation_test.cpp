/*
 * Drives TargetActivation against a FakeWorkspace whose running list, frontmost reading,
 * activation and launch behaviour each test scripts, with a FakeClock and a FakeSleeper so waits
 * cost no real time. Each test builds fresh activations from services() over the same workspace,
 * index, diagnostics and log, so what one call records or launches is visible to the next. Results
 * are checked in three places: the DispatchDiagnostics record under "bid:" plus the lower-cased
 * bundle identifier, the workspace's lists of activations and launches, and the last log line.
 * Sums of the sleeper's pauses are compared with the default Limits to show that every wait is
 * bounded.
 */
#include "orchestrator/target_activation.h"

#include <gtest/gtest.h>

#include <numeric>

#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"
#include "execution/dispatch_diagnostics.h"
#include "foundation/parameter_keys.h"
#include "orchestrator/application_targeting_texts.h"
#include "platform/fake/fake_workspace.h"
#include "support/diagnostic_recorder.h"
#include "support/execution_fakes.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::FakeWorkspace;
using platform::LaunchResult;
using platform::RunningApplication;
namespace texts = targeting_texts;

// Fills only the pid, the displayed name and the bundle identifier; every other RunningApplication
// field keeps its default.
RunningApplication app(int32_t pid, std::string name, std::string bundle) {
  return {.pid = pid, .localizedName = std::move(name), .bundleIdentifier = std::move(bundle)};
}

// A sleeper that asks the run to stop at its first pause.
class StoppingSleeper final : public Sleeper {
 public:
  // Keeps a reference, so the stop_source has to outlive the sleeper, as the two locals in the
  // stop test do.
  explicit StoppingSleeper(std::stop_source& source) : source_(source) {}
  // Requests the stop before returning false, so the waiting activation meets a stopped run at its
  // first pause rather than after its whole limit.
  bool sleep(Duration, std::stop_token) override {
    source_.request_stop();
    return false;
  }

 private:
  std::stop_source& source_;
};

class TargetActivationTest : public ::testing::Test {
 protected:
  static constexpr int32_t kFiles = 11;
  static constexpr int32_t kEditor = 12;

  // Every test starts from the same desktop: Files is frontmost with pid 11, Text Editor runs
  // behind it, and Calculator and Mail are installed but not running, so a name resolves either to
  // a running process or to a desktop entry.
  void SetUp() override {
    ws.setRunning({app(kFiles, "Files", "org.gnome.Nautilus"), app(kEditor, "Text Editor", "org.gnome.TextEditor")});
    ws.setFrontmostPid(kFiles);
    ws.setInstalled({{"org.example.Calc", "/apps/org.example.Calc.desktop", "Calculator", std::nullopt},
                     {"org.example.Mail", "/apps/org.example.Mail.desktop", "Mail", std::nullopt}});
  }

  // Without an explicit sleeper the fixture's FakeSleeper is used; it shares the FakeClock with
  // the diagnostics, so its pauses are what totalPause sums and record timestamps follow
  // clock.advance.
  TargetActivation::Services services(AppLauncher& launcher, Sleeper* sleeper = nullptr) {
    return {ws, index, launcher, &diagnostics, &clock, sleeper != nullptr ? sleeper : &sleeper_, log.writer()};
  }
  // A new TargetActivation per call carries nothing between calls; whatever persists lives in the
  // workspace, diagnostics and log the fixture owns.
  TargetActivation activation(Sleeper* sleeper = nullptr) { return TargetActivation(services(launcher, sleeper)); }

  // Launches start the application; its window takes the focus after `readings` frontmost
  // readings.
  void windowAppearsAfter(int readings, RunningApplication started) {
    // Runs at launch time: it clears isActive on every running application, appends the started
    // one and schedules it to become frontmost only after the given number of frontmost readings,
    // so the activation's own polling is what makes the window appear. With 6 readings the window
    // shows up on a later poll inside the launch limit; with 100000 it never does.
    ws.setLaunchHandler([this, readings, started](const FakeWorkspace::LaunchRequest&) {
      std::vector<RunningApplication> running = ws.runningApplications();
      for (auto& a : running) a.isActive = false;
      running.push_back(started);
      ws.setRunning(running);
      ws.setFrontmostAfterReadings(readings, started.pid);
      return LaunchResult{true, started.pid, ""};
    });
  }

  Duration totalPause() const {
    const auto pauses = sleeper_.pauses();
    return std::accumulate(pauses.begin(), pauses.end(), Duration::zero());
  }

  // Returns an empty string when nothing was logged, so find() on it gives npos instead of reading
  // from an empty vector.
  std::string lastLog() const {
    const auto messages = log.messages();
    return messages.empty() ? std::string() : messages.back();
  }

  // Members are initialised in declaration order: the index and launcher use the workspace, and
  // the sleeper and diagnostics take the clock, so the workspace and clock have to stay declared
  // before them.
  FakeWorkspace ws;
  AppBundleIndex index{ws};
  FakeClock clock;
  FakeSleeper sleeper_{&clock};
  DispatchDiagnostics diagnostics{clock};
  testing::DiagnosticRecorder log;
  SystemAppLauncher launcher{ws, index};
};

// The name is matched after trimming and without regard to case; a frontmost match leaves the
// desktop untouched yet still writes a record and resets the counter bumpCounters raised. Identity
// texts keep the displayed name but lower-case the bundle identifier.
TEST_F(TargetActivationTest, AlreadyFrontmostIsRecordedWithoutTouchingTheDesktop) {
  diagnostics.bumpCounters("bid:org.gnome.nautilus");
  EXPECT_TRUE(activation().ensureTargetApplicationActive(" files ", ""));
  const auto record = diagnostics.ensureRecord("bid:org.gnome.nautilus");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->outcome, texts::outcomeAlreadyFrontmost);
  EXPECT_EQ(record->frontmostBefore, "Files|org.gnome.nautilus pid=11");
  EXPECT_EQ(record->frontmostAfter, record->frontmostBefore);
  EXPECT_FALSE(record->frontmostChanged);
  EXPECT_FALSE(record->detailCode.has_value());
  EXPECT_EQ(diagnostics.count("bid:org.gnome.nautilus"), 0) << "the scroll count restarts";
  EXPECT_TRUE(ws.activations().empty());
  EXPECT_TRUE(ws.launches().empty());

  // Naming nothing targets the frontmost application.
  EXPECT_TRUE(activation().ensureTargetApplicationActive("", " "));
  EXPECT_TRUE(ws.activations().empty());
}

// With nothing frontmost and a blank name and bundle there is nothing to resolve, so the call
// fails before any record is written, not even one under the bare "bid:" key.
TEST_F(TargetActivationTest, NothingToTargetFailsWithoutRecord) {
  ws.setFrontmostPid(std::nullopt);
  EXPECT_FALSE(activation().ensureTargetApplicationActive(" ", ""));
  EXPECT_FALSE(diagnostics.ensureRecord("bid:").has_value());
  EXPECT_NE(lastLog().find("ENSURE_TARGET_FAILED"), std::string::npos);
}

// The fake needs four frontmost readings before the activation shows, so success takes at least
// one pause, and the pauses together must stay within the default activation limit.
TEST_F(TargetActivationTest, BackgroundApplicationIsActivatedAndAcceptedOnceTheWindowManagerActs) {
  ws.setActivationDelay(4);
  EXPECT_TRUE(activation().ensureTargetApplicationActive("Text Editor", ""));
  EXPECT_EQ(ws.activations(), std::vector<int32_t>{kEditor});
  EXPECT_TRUE(ws.launches().empty());
  const auto record = diagnostics.ensureRecord("bid:org.gnome.texteditor");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->outcome, texts::outcomeActivated);
  EXPECT_EQ(record->frontmostBefore, "Files|org.gnome.nautilus pid=11");
  EXPECT_EQ(record->frontmostAfter, "Text Editor|org.gnome.texteditor pid=12");
  EXPECT_TRUE(record->frontmostChanged);
  EXPECT_GT(totalPause(), Duration::zero());
  EXPECT_LE(totalPause(), TargetActivation::Limits{}.activation);

  // A second activation replaces the record and restarts the count.
  diagnostics.bumpCounters("bid:org.gnome.texteditor");
  // Putting Files in front again and advancing the clock makes the second activation do real work
  // and gives its record a later uptime stamp than the first.
  ws.setFrontmostPid(kFiles);
  clock.advance(1s);
  EXPECT_TRUE(activation().ensureTargetApplicationActive("", "org.gnome.TextEditor"));
  const auto second = diagnostics.ensureRecord("bid:org.gnome.texteditor");
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(second->uptimeNanoseconds, record->uptimeNanoseconds);
  EXPECT_EQ(diagnostics.count("bid:org.gnome.texteditor"), 0);
}

// When the activation is accepted but focus never moves, the wait runs to the activation limit,
// 1000 ms by the logged text, and the call fails without launching, since the application is
// already running. The 100 ms allowance covers the last pause overshooting the limit.
TEST_F(TargetActivationTest, ActivationThatNeverTakesEffectDoesNotLaunchASecondInstance) {
  ws.setActivationTakesEffect(false);
  EXPECT_FALSE(activation().ensureTargetApplicationActive("Text Editor", ""));
  EXPECT_EQ(ws.activations(), std::vector<int32_t>{kEditor});
  EXPECT_TRUE(ws.launches().empty());
  EXPECT_FALSE(diagnostics.ensureRecord("bid:org.gnome.texteditor").has_value());
  EXPECT_GE(totalPause(), TargetActivation::Limits{}.activation);
  EXPECT_LT(totalPause(), TargetActivation::Limits{}.activation + 100ms);
  EXPECT_NE(lastLog().find("not frontmost within 1000 ms; not launched again"), std::string::npos) << lastLog();
}

// A refused activation, unlike one that is merely slow, falls back to a launch; the launched
// window becomes frontmost after two readings, and the refusal is the first thing logged.
TEST_F(TargetActivationTest, RefusedActivationFallsBackToALaunch) {
  ws.setActivationAccepted(false);
  windowAppearsAfter(2, app(40, "Text Editor", "org.gnome.TextEditor"));
  EXPECT_TRUE(activation().ensureTargetApplicationActive("Text Editor", ""));
  EXPECT_EQ(ws.launches().size(), 1u);
  EXPECT_EQ(diagnostics.ensureRecord("bid:org.gnome.texteditor")->outcome, texts::outcomeLaunched);
  EXPECT_NE(log.messages().front().find("refused"), std::string::npos);
}

// The name is resolved through the installed entry's display name, and the launch asks for the
// bundle identifier rather than the desktop file path.
TEST_F(TargetActivationTest, LateWindowOfALaunchIsAcceptedWithinTheBoundAndLaunchedOnce) {
  windowAppearsAfter(6, app(40, "Calculator", "org.example.Calc"));
  EXPECT_TRUE(activation().ensureTargetApplicationActive("calculator", ""));
  // Resolved identifiers are lower-cased; the desktop entry is found regardless.
  EXPECT_EQ(ws.launches(), (std::vector<FakeWorkspace::LaunchRequest>{
                               {FakeWorkspace::LaunchKind::bundleIdentifier, "org.example.calc"}}));
  EXPECT_TRUE(ws.activations().empty());
  const auto record = diagnostics.ensureRecord("bid:org.example.calc");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->outcome, texts::outcomeLaunched);
  EXPECT_EQ(record->frontmostAfter, "Calculator|org.example.calc pid=40");
  EXPECT_TRUE(record->frontmostChanged);
}

// The window never arrives, so the wait lasts at least the launch limit, 5000 ms by the logged
// text, and still only one launch is made.
TEST_F(TargetActivationTest, WindowLaterThanTheBoundFailsAfterOneLaunch) {
  windowAppearsAfter(100000, app(40, "Calculator", "org.example.Calc"));
  EXPECT_FALSE(activation().ensureTargetApplicationActive("calculator", ""));
  EXPECT_EQ(ws.launches().size(), 1u);
  EXPECT_FALSE(diagnostics.ensureRecord("bid:org.example.calc").has_value());
  EXPECT_GE(totalPause(), TargetActivation::Limits{}.launch);
  EXPECT_NE(lastLog().find("launched but not frontmost within 5000 ms"), std::string::npos) << lastLog();
}

// A failing launcher replaces SystemAppLauncher; the bundle argument reaches it trimmed and
// lower-cased, and its error text is logged after "launch failed: ".
TEST_F(TargetActivationTest, FailedLaunchIsLoggedWithItsCause) {
  testing::FakeAppLauncher failing;
  failing.failure = ExecutorError::executionFailed("Failed to launch after 1 attempts: no such program");
  TargetActivation activation(services(failing));
  EXPECT_FALSE(activation.ensureTargetApplicationActive("Nowhere", " Org.Nowhere "));
  ASSERT_EQ(failing.calls.size(), 1u);
  EXPECT_EQ(failing.calls[0].target, "Nowhere");
  EXPECT_EQ(failing.calls[0].bundleIdentifier, "org.nowhere");
  EXPECT_FALSE(diagnostics.ensureRecord("bid:org.nowhere").has_value());
  EXPECT_NE(lastLog().find("launch failed: Failed to launch after 1 attempts: no such program"), std::string::npos)
      << lastLog();
}

// Without a name, an unknown bundle identifier has nothing to open, while a known one, given in
// any case, is opened by the path of its desktop file.
TEST_F(TargetActivationTest, BundleOnlyTargetsOpenTheirDesktopFile) {
  // Unknown to the system: nothing is opened.
  EXPECT_FALSE(activation().ensureTargetApplicationActive("", "org.unknown.App"));
  EXPECT_TRUE(ws.launches().empty());
  EXPECT_NE(lastLog().find("no installed application"), std::string::npos);

  windowAppearsAfter(1, app(41, "Mail", "org.example.Mail"));
  EXPECT_TRUE(activation().ensureTargetApplicationActive("", "ORG.EXAMPLE.MAIL"));
  EXPECT_EQ(ws.launches(), (std::vector<FakeWorkspace::LaunchRequest>{
                               {FakeWorkspace::LaunchKind::url, "/apps/org.example.Mail.desktop"}}));
  EXPECT_EQ(diagnostics.ensureRecord("bid:org.example.mail")->outcome, texts::outcomeLaunched);

  // An open request that fails.
  ws.setRunning({app(kFiles, "Files", "org.gnome.Nautilus")});
  // Together with the reset of the running list just above, which drops the Mail process the
  // earlier handler appended, this makes the next call open Mail's desktop file again.
  ws.setFrontmostPid(kFiles);
  // An open that reports failure makes the call fail, with the workspace's reason logged after
  // "open failed: ".
  ws.setLaunchHandler([](const FakeWorkspace::LaunchRequest&) { return LaunchResult{false, 0, "Exec is empty"}; });
  EXPECT_FALSE(activation().ensureTargetApplicationActive("", "org.example.mail"));
  EXPECT_NE(lastLog().find("open failed: Exec is empty"), std::string::npos) << lastLog();
}

// A stop requested beforehand blocks all three paths: activating a running application, launching
// by name and opening by bundle.
TEST_F(TargetActivationTest, StopBeforeActivationOrLaunchActsOnNothing) {
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(activation().ensureTargetApplicationActive("Text Editor", "", stopped.get_token()));
  EXPECT_FALSE(activation().ensureTargetApplicationActive("Calculator", "", stopped.get_token()));
  EXPECT_FALSE(activation().ensureTargetApplicationActive("", "org.example.Mail", stopped.get_token()));
  EXPECT_TRUE(ws.activations().empty());
  EXPECT_TRUE(ws.launches().empty());
  EXPECT_NE(lastLog().find("run stopped before launch"), std::string::npos) << lastLog();

  // A stop during the wait after an activation ends it, and nothing is launched afterwards.
  ws.setActivationTakesEffect(false);
  // The activation is accepted but never takes effect, so the call waits; the StoppingSleeper
  // stops the run at that first pause, and the call must end there instead of falling through to a
  // launch.
  std::stop_source source;
  StoppingSleeper stopping(source);
  EXPECT_FALSE(activation(&stopping).ensureTargetApplicationActive("Text Editor", "", source.get_token()));
  EXPECT_EQ(ws.activations(), std::vector<int32_t>{kEditor});
  EXPECT_TRUE(ws.launches().empty());
}

// Typing reads the short bundle key first: present but blank, it means the frontmost application,
// here Files, which gets a record without any activation.
TEST_F(TargetActivationTest, TypingTargetReadsTheStepParameters) {
  // A present blank bundle key does not fall back to the long key: the frontmost application is
  // the target.
  EXPECT_TRUE(activation().prepareTypingTarget({{std::string(keys::bundleID), " "},
                                                {std::string(keys::bundleIdentifier), "org.gnome.TextEditor"}}));
  EXPECT_TRUE(ws.activations().empty());
  EXPECT_TRUE(diagnostics.ensureRecord("bid:org.gnome.nautilus").has_value());

  // The app key is trimmed before matching and activates Text Editor.
  EXPECT_TRUE(activation().prepareTypingTarget({{std::string(keys::app), " Text Editor "}}));
  EXPECT_EQ(ws.activations(), std::vector<int32_t>{kEditor});
  // The alternative name key is not read for typing.
  EXPECT_TRUE(activation().prepareTypingTarget({{std::string(keys::targetApp), "Files"}}));
  // No new activation: targetApp is not read, so the target is the frontmost application, which is
  // already Text Editor.
  EXPECT_EQ(ws.activations(), std::vector<int32_t>{kEditor});
}

TEST_F(TargetActivationTest, IdentityTexts) {
  EXPECT_EQ(joinWithBar({"Files", "org.gnome.nautilus", 11}), "Files|org.gnome.nautilus pid=11");
  // A missing bundle identifier is written as "-".
  EXPECT_EQ(joinWithBar({"xterm", std::nullopt, 7}), "xterm|- pid=7");

  EXPECT_EQ(activation().frontmostApplicationName(), (std::pair<std::string, std::string>{"Files", "org.gnome.nautilus"}));
  ws.setFrontmostApplication(RunningApplication{.pid = 3, .localizedName = " Spaced ", .bundleIdentifier = " "});
  // A blank bundle identifier also becomes "-", while the name comes back untrimmed.
  EXPECT_EQ(activation().frontmostApplicationName(), (std::pair<std::string, std::string>{" Spaced ", "-"}));
  ws.setFrontmostPid(std::nullopt);
  // With no frontmost application both halves are "-".
  EXPECT_EQ(activation().frontmostApplicationName(), (std::pair<std::string, std::string>{"-", "-"}));
}

}  // namespace
}  // namespace kestrune
