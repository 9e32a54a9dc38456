/*
 * Drives Orchestrator through OrchestratorFixture: startRun hands a run body a RunContext on its
 * own thread, stopRun ends it, and the tests compare state() snapshots with what the fixture's
 * observer saw published. Because the body runs concurrently, the tests wait on Latches or on
 * observer states before acting. They pin the start and stop texts, the command markers written to
 * the memory log, reply waits keyed by pendingReplyId, permission waits and their failure
 * callback, and the rule that a stopped run's late writes and callbacks leave state unchanged.
 */
#include "orchestrator/orchestrator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/orchestrator_fakes.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::Latch;
using testing::OrchestratorFixture;

// A run body that stays until it is stopped.
void waitForStop(RunContext& run) { run.sleep(std::chrono::hours(1)); }

// What a stand-in loop hands back to the test.
struct Outcome {
  // The body opens this only after its last add, so the test may read the replies once the wait
  // returns.
  Latch done;
  // The body's thread adds while the test thread reads, so both sides go through this lock.
  std::mutex mutex;
  std::vector<std::string> replies;
  void add(std::string reply) {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
  }
  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return replies;
  }
};

// A fresh orchestrator equals a default OrchestratorState and publishes no running change until
// the first start.
TEST(OrchestratorTest, ANewOrchestratorIsIdle) {
  OrchestratorFixture f;
  auto o = f.make();
  const OrchestratorState s = o->state();
  EXPECT_EQ(s, OrchestratorState{});
  EXPECT_EQ(s.phase, RunPhase::idle);
  EXPECT_EQ(s.statusTitle, "Bereit");
  EXPECT_EQ(s.statusDetail, std::nullopt);
  EXPECT_EQ(s.stepNumber, 0);
  EXPECT_EQ(s.pendingShellContext, "");
  EXPECT_FALSE(s.isRunningPublished || s.isWaitingForUserInput || s.isWaitingForScreenshotPermission ||
               s.isWaitingForAccessibilityPermission || s.includePendingScrollContextInNextDecisionContext ||
               s.includePendingShellContextInNextDecisionContext);
  EXPECT_FALSE(o->isRunning());
  // Pins the public limits, so a change to them has to show up here.
  EXPECT_EQ(Orchestrator::kMaxIterations, 50);
  EXPECT_EQ(Orchestrator::kMaxFallbackFailures, 3);
  EXPECT_TRUE(f.observer.runningChanges().empty());
}

// The body sets stepNumber and lastErrorMessage itself, so the test can check that stopping keeps
// fields it does not own.
TEST(OrchestratorTest, StartResetsAndShowsStopAndASecondStartChangesNothing) {
  OrchestratorFixture f;
  Latch entered;
  auto o = f.make([&](RunContext& run) {
    run.update([](OrchestratorState& s) {
      s.stepNumber = 7;
      s.lastErrorMessage = "kept after stop";
    });
    entered.open();
    waitForStop(run);
  });
  // The state is read right after the call without waiting, so startRun must publish initialLook
  // and running before it returns.
  ASSERT_TRUE(o->startRun("open the editor"));
  const OrchestratorState started = o->state();
  EXPECT_EQ(started.phase, RunPhase::initialLook);
  EXPECT_EQ(started.statusTitle, "Starte");
  EXPECT_EQ(started.statusDetail, "Analysiere Bildschirm.");
  EXPECT_TRUE(started.isRunningPublished);
  EXPECT_TRUE(o->isRunning());
  EXPECT_TRUE(f.observer.publishedRunning());
  // Waiting for the body makes the second start meet a run that is still live.
  ASSERT_TRUE(entered.wait());

  const std::size_t logSize = f.memoryLog.size();
  const uint64_t version = o->state().version;
  // A refused start publishes nothing and writes no command marker: both version and log size stay
  // the same.
  EXPECT_FALSE(o->startRun("second command"));
  EXPECT_EQ(o->state().version, version);
  EXPECT_EQ(f.memoryLog.size(), logSize);

  // Stop resets phase, title and detail at once, while the step number and error message from the
  // run survive.
  o->stopRun();
  const OrchestratorState stopped = o->state();
  EXPECT_EQ(stopped.phase, RunPhase::idle);
  EXPECT_EQ(stopped.statusTitle, "Stopp.");
  EXPECT_EQ(stopped.statusDetail, std::nullopt);
  EXPECT_FALSE(stopped.isRunningPublished);
  EXPECT_EQ(stopped.stepNumber, 7);
  EXPECT_EQ(stopped.lastErrorMessage, "kept after stop");
  EXPECT_FALSE(o->isRunning());
  EXPECT_FALSE(f.observer.publishedRunning());
  // Running is published exactly once in each direction.
  EXPECT_EQ(f.observer.runningChanges(), (std::vector<bool>{true, false}));
}

// The body returns without calling endRun, so the orchestrator itself must publish running as
// false and drop the timing record.
TEST(OrchestratorTest, ARunThatEndsByItselfClearsRunningAndTheTimingRecord) {
  OrchestratorFixture f;
  auto o = f.make([](RunContext& run) {
    run.beginDecisionTurn("MODUL 01", "category: vision");
    run.setStatusTitle("Memory");
  });
  ASSERT_TRUE(o->startRun("look"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return !s.isRunningPublished; }));
  // Joining the run thread makes the observer's states final before they are read.
  o.reset();  // joins the run thread
  EXPECT_FALSE(f.observer.publishedRunning());
  EXPECT_TRUE(f.timingSamples.takeAll().empty());
  const OrchestratorState last = f.observer.states().back();
  // beginDecisionTurn left the phase at planning with step 1, and ending the run does not reset
  // them.
  EXPECT_EQ(last.phase, RunPhase::planning);
  EXPECT_EQ(last.stepNumber, 1);
}

// Each start writes a marker ahead of the body's own entry; by the time the log is read, the
// markers of finished commands read "completed" with their command text and only the newest one
// reads "starts now".
TEST(OrchestratorTest, StartsWriteTheCommandMarkers) {
  OrchestratorFixture f;
  auto o = f.make([](RunContext& run) { run.appendMemoryEntry(MemoryEntry{"did " + run.command(), "", "", true, "ok", ""}); });
  for (const char* command : {"first", "second", "third"}) {
    // A start is refused while the previous run is still running.
    while (!o->startRun(command)) std::this_thread::yield();
  }
  while (o->isRunning()) std::this_thread::yield();
  o.reset();
  std::vector<std::string> texts;
  for (const MemoryEntry& e : f.memoryLog.entries()) texts.push_back(e.memory);
  EXPECT_EQ(texts, (std::vector<std::string>{"--- command 1 completed: first ---", "did first",
                                             "--- command 2 completed: second ---", "did second",
                                             "--- Command 3 starts now - see user_goal ---", "did third"}));
}

// The prompt and the reply are both trimmed, and the answer callback runs before the loop receives
// the reply.
TEST(OrchestratorTest, AReplyReachesTheLoopTrimmedAfterTheAnswerCallback) {
  OrchestratorFixture f;
  Outcome outcome;
  std::atomic<bool> callbackRan = false;
  auto o = f.make([&](RunContext& run) {
    outcome.add(run.awaitUserResponse("  Which file?\n "));
    outcome.done.open();
    waitForStop(run);
  });
  o->setOnUserAnswerSubmitted([&](std::stop_token) {
    EXPECT_TRUE(outcome.all().empty());  // the loop has not received the reply yet
    callbackRan = true;
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  const OrchestratorState asking = o->state();
  // The trimmed prompt is also shown as the status detail.
  EXPECT_EQ(asking.pendingUserPromptText, "Which file?");
  EXPECT_EQ(asking.statusDetail, "Which file?");
  EXPECT_EQ(asking.statusTitle, "User gefragt");
  EXPECT_EQ(asking.phase, RunPhase::waitingForUser);
  // A nonzero id marks an open wait; replies must quote it.
  ASSERT_NE(asking.pendingReplyId, 0u);

  EXPECT_FALSE(o->submitUserResponse(" \n\t", asking.pendingReplyId));  // blank: the wait stays open
  EXPECT_FALSE(o->submitUserResponse("yes", asking.pendingReplyId + 1));  // not the question shown
  EXPECT_TRUE(o->state().isWaitingForUserInput);
  EXPECT_TRUE(o->submitUserResponse("  notes.txt \n", asking.pendingReplyId));
  // An accepted reply uses up its id, so the same id is refused afterwards.
  EXPECT_FALSE(o->submitUserResponse("again", asking.pendingReplyId));
  ASSERT_TRUE(outcome.done.wait());
  EXPECT_TRUE(callbackRan);
  EXPECT_EQ(outcome.all(), std::vector<std::string>{"notes.txt"});
  const OrchestratorState after = o->state();
  // Once the reply is delivered the run returns to planning with the "Weiter" title.
  EXPECT_EQ(after.phase, RunPhase::planning);
  EXPECT_EQ(after.statusTitle, "Weiter");
  EXPECT_EQ(after.statusDetail, "Antwort erhalten");
  EXPECT_FALSE(after.isWaitingForUserInput);
  EXPECT_EQ(after.pendingUserPromptText, std::nullopt);
  // The time the user took is one entry of the step-timing record.
  ASSERT_EQ(o->stepTimings().entries().size(), 1u);
  EXPECT_EQ(o->stepTimings().entries()[0].title, "User gefragt");
}

// Stop ends the wait with an empty reply, and the run then reports itself as inactive.
TEST(OrchestratorTest, StopDuringTheReplyWaitGivesAnEmptyReply) {
  OrchestratorFixture f;
  Outcome outcome;
  auto o = f.make([&](RunContext& run) {
    outcome.add(run.awaitUserResponse("Continue?"));
    // The stopped loop's own writes still land while no newer run exists.
    outcome.add(run.isActive() ? "active" : "inactive");
    outcome.done.open();
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  o->stopRun();
  EXPECT_FALSE(o->state().isWaitingForUserInput);  // at once, not by a later task
  ASSERT_TRUE(outcome.done.wait());
  EXPECT_EQ(outcome.all(), (std::vector<std::string>{"", "inactive"}));
}

// The stopped latch makes the wait begin only after stopRun; it must return empty at once, and no
// published state may ever show it waiting.
TEST(OrchestratorTest, AWaitThatBeginsAfterStopReturnsAtOnceWithoutAsking) {
  OrchestratorFixture f;
  Latch entered;
  Latch stopped;
  Outcome outcome;
  auto o = f.make([&](RunContext& run) {
    entered.open();
    ASSERT_TRUE(stopped.wait());
    outcome.add(run.awaitUserResponse("Too late?"));
    outcome.done.open();
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(entered.wait());
  o->stopRun();
  stopped.open();
  ASSERT_TRUE(outcome.done.wait());
  EXPECT_EQ(outcome.all(), std::vector<std::string>{""});
  for (const OrchestratorState& s : f.observer.states()) EXPECT_FALSE(s.isWaitingForUserInput);
}

// The submit was accepted, but stopping during the answer callback ends the callback's sleep, so
// the loop still gets an empty reply and the orchestrator ends idle.
TEST(OrchestratorTest, AReplyCancelledDuringItsCallbackLeavesAStoppedOrchestratorIdle) {
  OrchestratorFixture f;
  Latch inCallback;
  Outcome outcome;
  auto o = f.make([&](RunContext& run) {
    outcome.add(run.awaitUserResponse("Continue?"));
    outcome.done.open();
  });
  o->setOnUserAnswerSubmitted([&](std::stop_token stop) {
    inCallback.open();
    sleepFor(stop, std::chrono::hours(1));
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  ASSERT_TRUE(o->submitUserResponse("yes", o->state().pendingReplyId));
  ASSERT_TRUE(inCallback.wait());
  o->stopRun();
  ASSERT_TRUE(outcome.done.wait());
  o.reset();
  EXPECT_EQ(outcome.all(), std::vector<std::string>{""});
  EXPECT_EQ(f.observer.states().back().phase, RunPhase::idle);
}

// Reply ids tell the questions of different runs apart, so an id taken from a stopped run is
// refused and the newer wait stays open.
TEST(OrchestratorTest, AReplyToAnOlderQuestionNeverReachesANewerWait) {
  OrchestratorFixture f;
  Outcome first;
  Outcome second;
  std::atomic<int> runs = 0;
  auto o = f.make([&](RunContext& run) {
    Outcome& outcome = runs++ == 0 ? first : second;
    outcome.add(run.awaitUserResponse(run.command()));
    outcome.done.open();
  });
  ASSERT_TRUE(o->startRun("Q1"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.pendingUserPromptText == "Q1"; }));
  const uint64_t q1 = o->state().pendingReplyId;
  o->stopRun();
  ASSERT_TRUE(first.done.wait());
  ASSERT_TRUE(o->startRun("Q2"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.pendingUserPromptText == "Q2"; }));
  EXPECT_FALSE(o->submitUserResponse("answer to Q1", q1));
  EXPECT_TRUE(o->state().isWaitingForUserInput);
  EXPECT_TRUE(o->submitUserResponse("answer to Q2", o->state().pendingReplyId));
  ASSERT_TRUE(second.done.wait());
  EXPECT_EQ(first.all(), std::vector<std::string>{""});
  EXPECT_EQ(second.all(), std::vector<std::string>{"answer to Q2"});
}

TEST(OrchestratorTest, PermissionWaitsPublishAndCallTheFailureCallback) {
  OrchestratorFixture f;
  auto o = f.make();
  o->showScreenRecordingPermissionMissing();  // no callback installed: only the state changes
  EXPECT_TRUE(o->state().isWaitingForScreenshotPermission);

  int failures = 0;
  // Each missing-permission call invokes the callback: two screen-recording calls and one
  // accessibility call give three.
  o->setOnScreenshotPermissionFailure([&] { ++failures; });
  o->showScreenRecordingPermissionMissing();
  o->showScreenRecordingPermissionMissing();
  OrchestratorState s = o->state();
  EXPECT_EQ(s.phase, RunPhase::waitingForPermission);
  EXPECT_EQ(s.statusTitle, "Warten");
  EXPECT_EQ(s.statusDetail,
            "Bildschirmaufnahme-Berechtigung fehlt. Bitte in den Systemeinstellungen erteilen \u2014 der Auftrag "
            "macht danach automatisch an dieser Stelle weiter.");
  o->showAccessibilityPermissionMissing();
  EXPECT_EQ(failures, 3);
  s = o->state();
  EXPECT_TRUE(s.isWaitingForAccessibilityPermission);
  EXPECT_EQ(s.statusDetail,
            "Bedienungshilfen-Berechtigung fehlt. Bitte in den Systemeinstellungen erteilen \u2014 der Auftrag "
            "macht danach automatisch an dieser Stelle weiter.");

  // Clearing both waits moves the phase to executing with a generic detail and calls no callback.
  o->clearScreenRecordingPermissionWait();
  o->clearAccessibilityPermissionWait();
  s = o->state();
  EXPECT_FALSE(s.isWaitingForScreenshotPermission || s.isWaitingForAccessibilityPermission);
  EXPECT_EQ(s.phase, RunPhase::executing);
  EXPECT_EQ(s.statusDetail, "Working on it.");
  EXPECT_EQ(failures, 3);  // clearing calls nothing
}

// The callbacks belong to the run: while it is active a missing permission opens the wait and
// calls the failure callback once, and after the stop that wait is closed and the late restore
// changes nothing.
TEST(OrchestratorTest, TheRunsScreenshotCallbacksActOnlyWhileItIsActive) {
  OrchestratorFixture f;
  Latch entered;
  Latch stopped;
  Latch done;
  auto o = f.make([&](RunContext& run) {
    const ScreenshotPermissionCallbacks callbacks = run.screenshotPermissionCallbacks();
    callbacks.onPermissionMissing(ScreenshotCaptureService::CaptureError::Kind::captureFailed);
    entered.open();
    ASSERT_TRUE(stopped.wait());
    callbacks.onPermissionRestored();  // a late success of a stopped run
    done.open();
  });
  int failures = 0;
  o->setOnScreenshotPermissionFailure([&] { ++failures; });
  ASSERT_TRUE(o->startRun("look"));
  ASSERT_TRUE(entered.wait());
  EXPECT_TRUE(o->state().isWaitingForScreenshotPermission);
  EXPECT_EQ(o->state().phase, RunPhase::waitingForPermission);
  EXPECT_EQ(failures, 1);
  o->stopRun();
  stopped.open();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(o->state().phase, RunPhase::idle);
  // The wait the run opened closed with it; the late success changed nothing.
  EXPECT_FALSE(o->state().isWaitingForScreenshotPermission);
  EXPECT_EQ(failures, 1);
}

// Each observation and report reaches the observer once and in order, and state versions rise by
// exactly one per published state.
TEST(OrchestratorTest, ObservationsAndReportsArriveOneEachInOrder) {
  OrchestratorFixture f;
  auto o = f.make([&](RunContext& run) {
    for (const char* text : {"one", "two", "three"}) {
      run.publishObservation(Observation{text, std::nullopt, f.clock.now()});
      run.postAssistantReport("Bericht", text);
    }
    // A report with both parts blank is refused.
    EXPECT_FALSE(run.postAssistantReport(" ", "\n"));
    // An empty error text is stored as an empty string rather than left absent.
    run.enterErrorPhase("");
  });
  ASSERT_TRUE(o->startRun("report"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return !s.isRunningPublished; }));
  o.reset();
  std::vector<std::string> observed;
  for (const Observation& obs : f.observer.observations()) observed.push_back(obs.text);
  std::vector<std::string> reported;
  for (const AssistantReport& report : f.observer.reports()) reported.push_back(report.text);
  EXPECT_EQ(observed, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(reported, (std::vector<std::string>{"one", "two", "three"}));
  const std::vector<OrchestratorState> states = f.observer.states();
  for (std::size_t i = 1; i < states.size(); ++i) EXPECT_EQ(states[i].version, states[i - 1].version + 1);
  EXPECT_EQ(states.back().lastObservation->text, "three");
  EXPECT_EQ(states.back().phase, RunPhase::error);
  EXPECT_EQ(states.back().lastErrorMessage, "");  // an empty text, not absent
  // Observer calls never overlap one another.
  EXPECT_FALSE(f.observer.overlapping());
}

// A blank title or a blank text refuses the report, both parts are trimmed before posting, and a
// post after the stop is refused.
TEST(OrchestratorTest, ReportsAreTrimmedAndDroppedWhenEitherPartIsBlankOrTheRunIsStopped) {
  OrchestratorFixture f;
  Latch posted;
  std::vector<bool> results;
  auto o = f.make([&](RunContext& run) {
    results = {run.postAssistantReport("   ", "text"), run.postAssistantReport("Bericht", " \n\t"),
               run.postAssistantReport("\nBericht\n", " four ")};
    posted.open();
    run.sleep(std::chrono::hours(1));
    results.push_back(run.postAssistantReport("Bericht", "after the stop"));
  });
  ASSERT_TRUE(o->startRun("report"));
  ASSERT_TRUE(posted.wait());
  o->stopRun();
  o.reset();
  EXPECT_EQ(results, (std::vector<bool>{false, false, true, false}));
  const std::vector<AssistantReport> reports = f.observer.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].title, "Bericht");
  EXPECT_EQ(reports[0].text, "four");
}

// Destroying the orchestrator from another thread stops the run, ends its wait with an empty
// reply, joins the run thread before returning and publishes running as false.
TEST(OrchestratorTest, DestructionOnAnotherThreadEndsTheRunAndHidesStop) {
  OrchestratorFixture f;
  Outcome outcome;
  auto o = f.make([&](RunContext& run) {
    outcome.add(run.awaitUserResponse("Still there?"));
    outcome.done.open();
  });
  ASSERT_TRUE(o->startRun("edit"));
  ASSERT_TRUE(f.observer.waitForState([](const OrchestratorState& s) { return s.isWaitingForUserInput; }));
  EXPECT_TRUE(f.observer.publishedRunning());
  std::thread([&] { o.reset(); }).join();
  EXPECT_TRUE(outcome.done.isOpen());  // the run thread was joined
  EXPECT_EQ(outcome.all(), std::vector<std::string>{""});
  EXPECT_FALSE(f.observer.publishedRunning());
}

}  // namespace
}  // namespace kestrune
