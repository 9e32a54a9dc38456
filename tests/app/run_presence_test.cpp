// The chat window's presence while a run is active, on the virtual clock: the glow, the minimise
// four seconds in, the run's first screen once the window is gone, the restore at the end, the
// work after an answer, and the intake of step results and reports.

#include <algorithm>

#include "app/presence_fixture.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using CaptureKind = ScreenshotCaptureService::CaptureError::Kind;

TEST_F(PresenceTest, FourSecondsInTheWindowStepsAsideAndTheFirstScreenIsTakenOnceItIsGone) {
  start();
  EXPECT_EQ(events, (Events{"vignette.show"}));
  EXPECT_TRUE(model->presence().isVignetteShowing());

  advance(3990ms);
  EXPECT_EQ(events, (Events{"vignette.show"}));
  advance(10ms);
  // Asked to minimise, but still on the screen: no capture yet.
  EXPECT_EQ(events, (Events{"vignette.show", "window.minimise"}));
  EXPECT_TRUE(model->presence().didMinimizeChatWindow());

  window.reportHidden();
  settle();
  // Gone at once, but the capture keeps its half second after the minimise.
  EXPECT_EQ(events, (Events{"vignette.show", "window.minimise"}));
  advance(490ms);
  EXPECT_EQ(events, (Events{"vignette.show", "window.minimise"}));
  advance(10ms);
  EXPECT_EQ(events, (Events{"vignette.show", "window.minimise", "capture.initial"}));
  ASSERT_EQ(orchestrator.screenshots.initial.size(), 1u);
  EXPECT_FALSE(orchestrator.screenshots.initial[0].stop.stop_requested());

  advance(2s);  // the bound on the wait for hiding starts nothing more
  EXPECT_EQ(orchestrator.screenshots.initial.size(), 1u);
}

TEST_F(PresenceTest, AWindowStillOnTheScreenIsNotCapturedUntilItIsGone) {
  start();
  advance(4s);
  advance(3s);
  EXPECT_TRUE(orchestrator.screenshots.initial.empty()) << "the window manager has not taken the window away yet";
  window.reportHidden();
  settle();
  EXPECT_EQ(orchestrator.screenshots.initial.size(), 1u);
}

TEST_F(PresenceTest, ARunThatEndsWithinFourSecondsNeverMinimises) {
  start();
  advance(2s);
  orchestrator.endRun();
  settle();
  advance(10s);
  EXPECT_EQ(events, (Events{"vignette.show", "vignette.hide"}));
  EXPECT_FALSE(model->presence().didMinimizeChatWindow());
}

TEST_F(PresenceTest, RunningTrueFalseTrueStartsAFreshFourSecondsForTheSecondRun) {
  start();
  advance(1s);
  orchestrator.endRun();
  settle();
  advance(1s);
  start();  // at 2 s
  advance(3950ms);
  EXPECT_EQ(events, (Events{"vignette.show", "vignette.hide", "vignette.show"}));
  advance(50ms);  // 4 s after the second start
  EXPECT_EQ(events, (Events{"vignette.show", "vignette.hide", "vignette.show", "window.minimise"}));
}

TEST_F(PresenceTest, TheEndOfTheRunBringsBackAWindowMinimisedForItAndEndsItsCapture) {
  start();
  advance(4s);
  window.reportHidden();
  advance(minimizeHiddenWait);
  orchestrator.endRun();
  settle();
  EXPECT_EQ(events, (Events{"vignette.show", "window.minimise", "capture.initial", "vignette.hide", "window.restore"}));
  EXPECT_FALSE(model->presence().didMinimizeChatWindow());
  EXPECT_FALSE(model->presence().isVignetteShowing());
}

TEST_F(PresenceTest, AWindowTheUserMinimisedIsNeitherMinimisedNorRestoredButTheCaptureRuns) {
  window.minimised = true;
  start();
  advance(4s);
  EXPECT_EQ(events, (Events{"vignette.show", "capture.initial"}));
  EXPECT_FALSE(model->presence().didMinimizeChatWindow());
  orchestrator.endRun();
  settle();
  EXPECT_EQ(events, (Events{"vignette.show", "capture.initial", "vignette.hide"}));
}

// Whatever keeps the window from stepping aside, the run still gets its first screen.
TEST_F(PresenceTest, TheFirstScreenIsCapturedWithoutAWindowAndWhenTheMinimiseIsCancelled) {
  struct Case {
    const char* name;
    bool windowExists;
    bool waitBeforeMinimise;  // a permission wait restores the window before the 4 s are up
    Duration until;
    Events expected;
  };
  const Case cases[] = {
      {"no window", false, false, 4s, {"vignette.show", "capture.initial"}},
      {"minimise cancelled by a wait", true, true, 1s, {"vignette.show", "vignette.hide", "capture.initial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events local;
    PresenceOrchestrator run{local};
    RecordingWindow w{local};
    RecordingVignette v{local};
    w.present = c.windowExists;
    ChatModel m(ChatModelServices{loop, loop.clock(), gate, summarizer, run, diagnostics.writer(),
                                  ChatPresenceServices{&w, &v, &checks, &prompts, &dialogs, &work, &sleeper}});
    run.startRun("task");
    settle();
    if (c.waitBeforeMinimise) {
      advance(1s);
      run.change([](PublishedRunState& s) {
        s.isWaitingForAccessibilityPermission = true;
        s.phase = RunPhase::waitingForPermission;
      });
      settle();
    }
    advance(c.until);
    EXPECT_EQ(local, c.expected);
    EXPECT_EQ(run.screenshots.initial.size(), 1u);
    advance(10s);
    EXPECT_EQ(run.screenshots.initial.size(), 1u);
  }
}

TEST_F(PresenceTest, ACaptureThatSucceedsAfterStopLeavesTheStoppedRunIdle) {
  bool stoppedWhileCapturing = false;
  // The capture loop, as it runs on its worker: the first attempt fails, the user stops the run
  // while it retries, and then an attempt succeeds.
  orchestrator.screenshots.onInitial = [&](RecordingScreenshots::Call& call) {
    call.callbacks.onPermissionMissing(CaptureKind::captureFailed);
    loop.runPending();
    EXPECT_TRUE(orchestrator.state().isWaitingForScreenshotPermission);
    EXPECT_EQ(orchestrator.state().phase, RunPhase::waitingForPermission);
    EXPECT_EQ(events.back(), "window.restore");  // the wait brings the window back
    EXPECT_FALSE(model->presence().isVignetteShowing());

    orchestrator.stopRun();
    loop.runPending();
    stoppedWhileCapturing = call.stop.stop_requested();  // the retry loop is told to end
    call.callbacks.onPermissionRestored();               // a success that lands late
    call.callbacks.onPermissionMissing(CaptureKind::captureFailed);
  };
  start();
  advance(4s);
  window.reportHidden();
  advance(minimizeHiddenWait);
  ASSERT_EQ(orchestrator.screenshots.initial.size(), 1u);
  EXPECT_TRUE(stoppedWhileCapturing);
  EXPECT_EQ(orchestrator.state().phase, RunPhase::idle);
  EXPECT_FALSE(orchestrator.state().isWaitingForScreenshotPermission);
}

TEST_F(PresenceTest, OneFirstScreenCaptureAtATimeForARun) {
  model->windowShown();
  start();
  advance(4s);
  window.reportHidden();
  loop.advance(minimizeHiddenWait);  // the capture is under way (held, not finished)
  ASSERT_FALSE(work.jobs.empty());

  // An answer minimises again while the first capture still runs.
  orchestrator.onAnswer(std::stop_token{});
  settle();
  EXPECT_EQ(orchestrator.screenshots.initial.size(), 1u);
  EXPECT_EQ(orchestrator.screenshots.current.size(), 1u);
}

TEST_F(PresenceTest, AfterAnAnsweredQuestionTheWindowStepsAsideTheFrameIsRefreshedAndTheGlowReturns) {
  model->windowShown();
  settle();
  start();
  advance(4s);
  window.reportHidden();
  advance(minimizeHiddenWait);

  orchestrator.change([](PublishedRunState& s) {
    s.isWaitingForUserInput = true;
    s.phase = RunPhase::waitingForUser;
  });
  settle();
  EXPECT_FALSE(model->presence().isVignetteShowing());
  EXPECT_EQ(events.back(), "window.restore");

  // The reply is accepted: the wait goes down, then the run thread awaits the window's work.
  orchestrator.change([](PublishedRunState& s) {
    s.isWaitingForUserInput = false;
    s.phase = RunPhase::planning;
  });
  settle();
  EXPECT_TRUE(model->presence().isVignetteShowing());
  events.clear();
  ASSERT_TRUE(orchestrator.onAnswer);
  orchestrator.onAnswer(std::stop_token{});
  settle();
  ASSERT_EQ(sleeper.pauses, (std::vector<Duration>{answerCapturePause}));
  // Minimised at once; the fresh frame after the pause.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "window.minimise");
  EXPECT_NE(std::find(events.begin(), events.end(), "capture.current"), events.end());
  EXPECT_TRUE(model->presence().didMinimizeChatWindow());
}

TEST_F(PresenceTest, AStoppedAnswerWaitTakesNoFrame) {
  model->windowShown();
  start();
  std::stop_source stopped;
  stopped.request_stop();
  orchestrator.onAnswer(stopped.get_token());
  settle();
  EXPECT_TRUE(orchestrator.screenshots.current.empty());
}

TEST_F(PresenceTest, TheGlowReturnsWhenAPermissionWaitEndsAndTheRunGoesOn) {
  start();
  orchestrator.change([](PublishedRunState& s) {
    s.isWaitingForScreenshotPermission = true;
    s.phase = RunPhase::waitingForPermission;
  });
  settle();
  EXPECT_FALSE(model->presence().isVignetteShowing());
  EXPECT_TRUE(stop.presented);  // the Stop control follows the running flag, not the waits
  orchestrator.change([](PublishedRunState& s) {
    s.isWaitingForScreenshotPermission = false;
    s.phase = RunPhase::executing;
  });
  settle();
  EXPECT_TRUE(model->presence().isVignetteShowing());
  // A wait that ends with the run shows nothing.
  orchestrator.change([](PublishedRunState& s) { s.isWaitingForUserInput = true; });
  settle();
  EXPECT_TRUE(stop.presented);
  orchestrator.endRun();
  settle();
  EXPECT_FALSE(model->presence().isVignetteShowing());
  EXPECT_FALSE(stop.presented);
  EXPECT_EQ(stop.presents, 1);  // one control, one fade-in, for the whole run
}

TEST_F(PresenceTest, EachReportAndStepResultIsTakenInOnceAndInOrder) {
  const SystemTime t0 = loop.clock().now();
  auto observe = [&](std::string text, SystemTime at) {
    orchestrator.change([&](PublishedRunState& s) { s.lastObservation = Observation{text, std::nullopt, at}; });
  };
  start();
  observe("Opened the Files app", t0 + 1s);
  orchestrator.change([](PublishedRunState& s) { s.phase = RunPhase::executing; });  // republished, same stamp
  observe("Opened the Files app", t0 + 1s);                                          // same stamp again
  observe("executor error: the click failed", t0 + 2s);
  observe("  action EXECUTED ", t0 + 3s);
  settle();
  orchestrator.reportObserver({"Assistant Message", "  Which folder?  ", t0 + 4s});
  orchestrator.reportObserver({"assistant message", "dropped: letter case", t0 + 4s});
  orchestrator.reportObserver({" Assistant Report", "dropped: a blank before", t0 + 4s});
  orchestrator.reportObserver({"Status", "dropped: another title", t0 + 4s});
  orchestrator.reportObserver({"Assistant Report", "   ", t0 + 4s});
  orchestrator.reportObserver({"Assistant Report", "The folder is open.", t0 + 5s});
  loop.runUntilIdle(10s);

  struct Line {
    std::string text;
    bool hidden;
    bool question;
  };
  std::vector<Line> lines;
  for (const auto& m : model->messages()) lines.push_back({m.text, m.isHidden, m.isQuestion});
  const std::vector<Line> expected = {
      {"Opened the Files app", true, false},
      {std::string(executionErrorLineText), true, false},
      {std::string(highDemandApologyText), false, false},
      {"Which folder?", false, true},
      {"The folder is open.", false, false},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].text, expected[i].text);
    EXPECT_EQ(lines[i].hidden, expected[i].hidden);
    EXPECT_EQ(lines[i].question, expected[i].question);
  }
  EXPECT_EQ(model->messages()[0].timestamp, t0 + 1s);
  EXPECT_EQ(model->messages()[4].timestamp, t0 + 5s);
  EXPECT_TRUE(model->hasRevealedRunReport());
  EXPECT_EQ(model->lastObservationTimestamp(), t0 + 3s);
}

TEST_F(PresenceTest, AQuestionOfTheRunClearsTheRunReportFlag) {
  start();
  orchestrator.reportObserver({"Assistant Report", "Done.", loop.clock().now()});
  loop.runUntilIdle(1s);
  ASSERT_TRUE(model->hasRevealedRunReport());
  orchestrator.change([](PublishedRunState& s) { s.isWaitingForUserInput = true; });
  settle();
  EXPECT_FALSE(model->hasRevealedRunReport());
}

}  // namespace
}  // namespace kestrune::testing

namespace kestrune::testing {
namespace {

TEST_F(PresenceTest, ReportsOfTheRunReachTheChatThroughTheFacade) {
  start();
  ASSERT_TRUE(orchestrator.reportObserver);
  orchestrator.reportObserver({"Assistant Message", "Which folder?", loop.clock().now()});
  loop.runUntilIdle(std::chrono::seconds(1));
  ASSERT_EQ(model->messages().size(), 1u);
  EXPECT_EQ(model->messages()[0].text, "Which folder?");
  EXPECT_TRUE(model->messages()[0].isQuestion);
  model.reset();
  EXPECT_FALSE(orchestrator.reportObserver) << "the intake ends with the model";
}

}  // namespace
}  // namespace kestrune::testing
