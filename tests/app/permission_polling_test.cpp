// The permission card's state on the virtual clock: readings every half second, probes every two
// and a half seconds while accessibility is trusted and one at a time, the composer's placeholder
// and the enable buttons with their in-app help.

#include "app/presence_fixture.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Each case sets the fake's readings and then shows the window, so the placeholder comes from
// fresh readings. A missing permission wins over the question: with capture unsupported, the
// waiting flag makes no difference.
TEST_F(PresenceTest, TheComposerPlaceholderFollowsThePermissionsThenTheQuestion) {
  struct Case {
    ScreenCaptureAccess capture;
    bool trusted;
    bool waitingForUser;
    std::string_view expected;
  };
  const Case cases[] = {
      {ScreenCaptureAccess::unsupportedSession, true, true, grantPermissionsPlaceholder},
      {ScreenCaptureAccess::granted, false, true, grantPermissionsPlaceholder},
      {ScreenCaptureAccess::granted, true, true, waitingForResponsePlaceholder},
      {ScreenCaptureAccess::granted, true, false, describeTaskPlaceholder},
  };
  for (const Case& c : cases) {
    // The "(waiting)" suffix keeps apart cases whose expected placeholder would otherwise give the
    // same trace.
    SCOPED_TRACE(std::string(c.expected) + (c.waitingForUser ? " (waiting)" : ""));
    checks.capture = c.capture;
    checks.trusted = c.trusted;
    model->windowShown();
    // The run state reaches the model through the orchestrator's published state. settle lets the
    // model take it in before the placeholder is read.
    orchestrator.change([&](PublishedRunState& s) { s.isWaitingForUserInput = c.waitingForUser; });
    settle();
    EXPECT_EQ(model->composerPlaceholder(), c.expected);
  }
}

TEST_F(PresenceTest, RunActivityAndThePermissionWaitComeFromThePublishedState) {
  // idle, done and error must read as inactive, and the three phases below as active.
  for (RunPhase phase : {RunPhase::idle, RunPhase::done, RunPhase::error}) {
    orchestrator.change([&](PublishedRunState& s) { s.phase = phase; });
    settle();
    EXPECT_FALSE(model->isRunActive());
  }
  for (RunPhase phase : {RunPhase::initialLook, RunPhase::waitingForUser, RunPhase::waitingForPermission}) {
    orchestrator.change([&](PublishedRunState& s) { s.phase = phase; });
    settle();
    EXPECT_TRUE(model->isRunActive());
  }
  // The permission wait comes from its own published flag, not from the waitingForPermission phase
  // set above.
  orchestrator.change([](PublishedRunState& s) { s.isWaitingForAccessibilityPermission = true; });
  settle();
  EXPECT_TRUE(model->isWaitingForPermission());
}

TEST_F(PresenceTest, AGrantOrRevocationOfAccessibilityIsSeenWithinOneTick) {
  model->windowShown();
  settle();
  // Right after the show the fake reads untrusted, while capture reads granted.
  EXPECT_FALSE(model->permissionStatus().accessibilityGranted);
  EXPECT_TRUE(model->permissionStatus().screenRecordingGranted);

  checks.trusted = true;
  // 500 ms is one reading tick, so each change, in either direction, must show after a single
  // tick.
  advance(500ms);
  EXPECT_TRUE(model->permissionStatus().accessibilityGranted);
  checks.trusted = false;
  advance(500ms);
  EXPECT_FALSE(model->permissionStatus().accessibilityGranted);
}

TEST_F(PresenceTest, NoProbeRunsWhileAccessibilityIsUntrustedAndOneFollowsTheGrant) {
  checks.capture = ScreenCaptureAccess::unavailable;
  model->windowShown();
  settle();
  // The count is taken after the show, so only probes started by the timer are compared. The 10 s
  // untrusted cover four 2.5 s probe ticks, and none of them may probe.
  const int afterShow = checks.captureProbes;
  advance(10s);
  EXPECT_EQ(checks.captureProbes, afterShow);
  EXPECT_FALSE(model->permissionStatus().screenRecordingGranted);

  // Granted at 10 s: the next 2.5 s tick (12.5 s) probes both.
  checks.trusted = true;
  // Capture changes together with trust, so the single probe at the 12.5 s tick reports granted.
  checks.capture = ScreenCaptureAccess::granted;
  advance(2500ms);
  EXPECT_EQ(checks.captureProbes, afterShow + 1);
  EXPECT_TRUE(model->permissionStatus().screenRecordingGranted);
}

TEST_F(PresenceTest, TheTimerAnActivationAndThePermissionCallbackStartOneProbeBetweenThem) {
  checks.trusted = true;
  model->windowShown();
  settle();
  const int before = checks.captureProbes;
  // Up to the probe tick without letting any blocking job finish.
  loop.advance(2500ms);
  // The activation and the permission-failure callback both arrive while the timer's probe job is
  // still pending. Both must join that probe rather than start their own.
  model->applicationBecameActive();
  ASSERT_TRUE(orchestrator.onPermissionFailure);
  orchestrator.onPermissionFailure();
  // runPending runs only what was posted to the loop. The work job is left unfinished, so the
  // probe still counts as running.
  loop.runPending();
  EXPECT_TRUE(model->permissions().isProbeRunning());
  settle();
  // Three triggers led to exactly one probe.
  EXPECT_EQ(checks.captureProbes, before + 1);
  EXPECT_FALSE(model->permissions().isProbeRunning());

  // Once it is over, the next trigger starts a new one.
  model->applicationBecameActive();
  // No probe is running now, so this activation starts a second one.
  settle();
  EXPECT_EQ(checks.captureProbes, before + 2);
}

TEST_F(PresenceTest, ReadingsAreTakenOffTheGuiThreadOneAtATime) {
  model->windowShown();
  loop.advance(3s);  // six ticks while the show's readings have not come back
  // trustReadings counts readings the fake actually took. None has been taken, because no work job
  // has run, and the six ticks queued only one more job instead of six.
  EXPECT_EQ(checks.trustReadings, 0);
  EXPECT_EQ(work.jobs.size(), 2u);  // the show's readings and one accessibility reading
}

TEST_F(PresenceTest, TheAccessibilityButtonPromptsFirstAndShowsTheHelpFromTheSecondPress) {
  model->windowShown();
  start();
  // The first press while untrusted asks once and uses up the unforced prompt.
  model->enableAccessibility();
  settle();
  EXPECT_EQ(dialogs.questions.size(), 1u);
  EXPECT_TRUE(dialogs.help.empty());
  EXPECT_FALSE(model->presence().isVignetteShowing());  // yielded: the glow goes, the window stays in front
  // events records the presence changes in order, and hiding the glow must be the latest one.
  EXPECT_EQ(events.back(), "vignette.hide");
  EXPECT_TRUE(model->permissions().hasPromptedForAccessibility());

  // A second press is forced: it asks again and also raises the accessibility help.
  model->enableAccessibility();
  settle();
  EXPECT_EQ(dialogs.questions.size(), 2u);  // forced: asked again
  EXPECT_EQ(dialogs.help, (std::vector{PermissionHelpTopic::accessibility}));

  // The user agrees: the bus is switched on off the GUI thread and the outcome shown.
  dialogs.questions[0](true);
  // The yes answer to the first question queues the enable job. settle runs that job and then
  // shows its outcome.
  settle();
  EXPECT_EQ(checks.enables, 1);
  EXPECT_EQ(dialogs.outcomes, (std::vector{true}));
  // Trust is only seen on the next 500 ms reading tick, not through the enable itself.
  advance(500ms);
  EXPECT_TRUE(model->permissionStatus().accessibilityGranted);

  // Trusted now: a press neither asks nor shows help.
  model->enableAccessibility();
  settle();
  // Both counts are as they were after the second press.
  EXPECT_EQ(dialogs.questions.size(), 2u);
  EXPECT_EQ(dialogs.help.size(), 1u);
}

TEST_F(PresenceTest, TheScreenRecordingButtonShowsTheHelpForTheSessionOnEveryPress) {
  checks.trusted = true;
  checks.capture = ScreenCaptureAccess::unsupportedSession;
  // The button shows the help on every press, unlike an unforced call of
  // ensureScreenCaptureAccess, which explains only once.
  model->enableScreenRecording();
  settle();
  model->enableScreenRecording();
  settle();
  // The request's explanation and the help are the same panel, raised when shown.
  EXPECT_EQ(dialogs.help.back(), PermissionHelpTopic::screenRecordingUnsupported);
  // At least two, since each press may record both the request's explanation and the help.
  EXPECT_GE(dialogs.help.size(), 2u);
  // Kept so that the granted press below can be checked to add exactly one panel.
  const std::size_t shown = dialogs.help.size();

  checks.capture = ScreenCaptureAccess::granted;
  model->enableScreenRecording();
  settle();
  // With capture granted, a press still shows help, but on the screen-recording topic, and no
  // unsupported-session explanation.
  EXPECT_EQ(dialogs.help.size(), shown + 1);
  EXPECT_EQ(dialogs.help.back(), PermissionHelpTopic::screenRecording);
  EXPECT_TRUE(model->permissionStatus().screenRecordingGranted);  // the probe that follows
}

// --- the prompts themselves ----------------------------------------------------------------------

struct PromptsHarness {
  VirtualEventLoop loop;
  FakePermissionChecks checks;
  RecordingDialogs dialogs;
  // Jobs handed to work run only when the test calls runAll or settles. Their outcomes go back
  // through loop.
  ManualWork work{loop};
  bool suppressed = false;
  // Suppression is read through a lambda over the harness's own field, so a test can flip
  // suppressed between calls. The lambda captures this, so the harness must not be copied or
  // moved.
  DesktopPermissionPrompts prompts{{checks, loop, dialogs, work, [this] { return suppressed; }}};
};

TEST(PermissionPrompts, ForceAndSuppressionDecideWhetherAccessibilityIsAskedFor) {
  struct Case {
    const char* name;
    bool trusted;
    bool suppressed;
    std::vector<bool> forces;  // the calls, in order
    std::size_t questions;
    bool lastResult;
  };
  const Case cases[] = {
      {"first unforced call asks once", false, false, {false}, 1, false},
      {"second unforced call asks no more", false, false, {false, false}, 1, false},
      {"a forced call asks again after earlier ones", false, false, {false, true, true}, 3, false},
      {"a forced call while trusted asks nothing", true, false, {true}, 0, true},
      {"an unforced call while trusted asks nothing", true, false, {false}, 0, true},
      {"suppressed unforced calls never ask", false, true, {false, false}, 0, false},
      {"a forced call asks even when suppressed", false, true, {true}, 1, false},
      {"suppressed calls do not use up the one unforced prompt", false, true, {false}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PromptsHarness h;
    h.checks.trusted = c.trusted;
    h.suppressed = c.suppressed;
    bool result = false;
    // Only the result of the last call is compared. Questions are posted to the loop, so
    // runPending has to run before they are counted.
    for (bool force : c.forces) result = h.prompts.ensureAccessibilityTrusted(force);
    h.loop.runPending();
    EXPECT_EQ(h.dialogs.questions.size(), c.questions);
    EXPECT_EQ(result, c.lastResult);
  }

  // A suppressed unforced call followed by an unsuppressed one: the first does not use up the
  // single unforced prompt, so the second still asks.
  PromptsHarness h;
  h.suppressed = true;
  h.prompts.ensureAccessibilityTrusted(false);
  h.suppressed = false;
  h.prompts.ensureAccessibilityTrusted(false);
  h.loop.runPending();
  EXPECT_EQ(h.dialogs.questions.size(), 1u);
}

TEST(PermissionPrompts, TheScreenCaptureRequestExplainsOnceUnlessForced) {
  PromptsHarness h;
  h.checks.capture = ScreenCaptureAccess::unsupportedSession;
  // Both calls return false while the session is unsupported. Only the first one explains.
  EXPECT_FALSE(h.prompts.ensureScreenCaptureAccess(false));
  EXPECT_FALSE(h.prompts.ensureScreenCaptureAccess(false));
  h.loop.runPending();
  EXPECT_EQ(h.dialogs.help, (std::vector{PermissionHelpTopic::screenRecordingUnsupported}));
  // A forced call explains again even though the unforced explanation has been given.
  EXPECT_FALSE(h.prompts.ensureScreenCaptureAccess(true));
  h.loop.runPending();
  EXPECT_EQ(h.dialogs.help.size(), 2u);

  h.checks.capture = ScreenCaptureAccess::granted;
  // Once granted, even a forced call returns true and explains nothing.
  EXPECT_TRUE(h.prompts.ensureScreenCaptureAccess(true));
  h.loop.runPending();
  EXPECT_EQ(h.dialogs.help.size(), 2u);
}

TEST(PermissionPrompts, TheTerminalStepLooksOnceAndNotWhileSuppressed) {
  PromptsHarness h;
  h.suppressed = true;
  // While suppressed, not even the lookup happens, and the answer stays unknown (an empty
  // optional), so the once-only step is still to come.
  h.prompts.promptTerminalAutomationOnce();
  EXPECT_EQ(h.checks.terminalLookups, 0);
  EXPECT_FALSE(h.prompts.terminalEmulatorFound().has_value());
  h.suppressed = false;
  h.checks.terminal = false;
  h.prompts.promptTerminalAutomationOnce();
  h.prompts.promptTerminalAutomationOnce();
  // Two unsuppressed calls made one lookup, and its false answer is kept.
  EXPECT_EQ(h.checks.terminalLookups, 1);
  EXPECT_EQ(h.prompts.terminalEmulatorFound(), false);
}

TEST(PermissionPrompts, DecliningLeavesTheBusAloneAndAFailedSwitchIsReported) {
  PromptsHarness h;
  h.prompts.ensureAccessibilityTrusted(true);
  h.loop.runPending();
  ASSERT_EQ(h.dialogs.questions.size(), 1u);
  // Declining queues no enable job, so running all the work leaves enables at 0.
  h.dialogs.questions[0](false);
  h.work.runAll();
  EXPECT_EQ(h.checks.enables, 0);

  // With enableWorks false the fake's enable fails. The yes answer goes to the second question,
  // index 1.
  h.checks.enableWorks = false;
  h.prompts.ensureAccessibilityTrusted(true);
  h.loop.runPending();
  h.dialogs.questions[1](true);
  // The work runs first, switching the bus; the loop then shows the outcome that the job posted.
  h.work.runAll();
  h.loop.runPending();
  // Only the failed switch has an outcome. The declined question recorded none.
  EXPECT_EQ(h.dialogs.outcomes, (std::vector{false}));
}

TEST(PermissionPrompts, SuppressionComesFromTheEnvironment) {
  struct Case {
    const char* suppress;  // nullptr: unset
    const char* display;
    bool expected;
  };
  // Suppression is on only for "1", or when DISPLAY is unset or empty. "0" and an empty value
  // leave it off.
  const Case cases[] = {
      {nullptr, ":0", false}, {"1", ":0", true}, {"0", ":0", false}, {"", ":0", false}, {nullptr, "", true},
      {nullptr, nullptr, true},
  };
  const char* savedDisplay = std::getenv("DISPLAY");
  // DISPLAY is copied into a string before setenv changes the environment, so that it can be put
  // back at the end.
  const std::string saved = savedDisplay != nullptr ? savedDisplay : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suppress ? c.suppress : "(unset)") + " / " + (c.display ? c.display : "(unset)"));
    if (c.suppress) {
      setenv("KESTRUNE_SUPPRESS_PERMISSION_PROMPTS", c.suppress, 1);
    } else {
      unsetenv("KESTRUNE_SUPPRESS_PERMISSION_PROMPTS");
    }
    if (c.display) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    EXPECT_EQ(promptsSuppressedByEnvironment(), c.expected);
  }
  // The suppression variable is removed afterwards, not restored.
  unsetenv("KESTRUNE_SUPPRESS_PERMISSION_PROMPTS");
  if (savedDisplay != nullptr) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace kestrune::testing
