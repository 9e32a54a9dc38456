// The window's facade over the real orchestrator: snapshots with the open question's id, the
// run's ticket that ends however the run ends, the Stop control following the running flag,
// permission notices for the active run only, and the shutdown.

#include "app/model/orchestrator_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/chat_fakes.h"
#include "app/presence_fakes.h"
#include "support/orchestrator_fakes.h"

namespace kestrune::testing {
namespace {

void waitForStop(RunContext& run) { run.sleep(std::chrono::hours(1)); }

// Collects the snapshots the bridge hands on (on whichever thread) and waits for one.
class Snapshots {
 public:
  OrchestratorFacade::StateObserver observer() {
    return [this](const PublishedRunState& state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
      changed_.notify_all();
    };
  }
  bool waitFor(const std::function<bool(const PublishedRunState&)>& predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return !states_.empty() && predicate(states_.back()); });
  }
  std::vector<PublishedRunState> all() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PublishedRunState> states_;
};

// The window's model over a bridge, on a virtual loop, with its Stop control and glow recorded.
struct WindowOverBridge {
  explicit WindowOverBridge(OrchestratorBridge& bridge) {
    ChatPresenceServices presence;
    presence.stop = &surface;
    presence.vignette = &vignette;
    model = std::make_unique<ChatModel>(
        ChatModelServices{loop, loop.clock(), gate, summarizer, bridge, [](LogChannel, std::string) {}, presence});
  }
  // Runs the loop until `done` holds, for a generous time.
  bool settle(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + kHangLimit;
    while (!done() && std::chrono::steady_clock::now() < limit) loop.runPending();
    return done();
  }
  const PublishedRunState& run() const { return model->runState(); }

  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  RecordingStopSurface surface;
  Events events;
  RecordingVignette vignette{events};
  std::unique_ptr<ChatModel> model;
};

class OrchestratorBridgeTest : public ::testing::Test {
 protected:
  // observe: the test's snapshots take the bridge's one state listener (else a model does).
  std::unique_ptr<OrchestratorBridge> make(Orchestrator::RunBody body, bool observe = true) {
    auto bridge = std::make_unique<OrchestratorBridge>(Orchestrator::Dependencies{
        .executor = fixture.executor,
        .screenshotSession = fixture.session,
        .accessibilityTrust = fixture.trust,
        .permissionPrompts = &fixture.prompts,
        .clock = &fixture.clock,
        .runBody = std::move(body),
    });
    if (observe) bridge->setStateObserver(snapshots.observer());
    return bridge;
  }

  OrchestratorFixture fixture;
  Snapshots snapshots;
};

TEST_F(OrchestratorBridgeTest, ReplyReachesOnlyTheQuestionItWasTypedFor) {
  std::mutex mutex;
  std::vector<std::string> answers;
  auto bridge = make([&](RunContext& run) {
    std::string first = run.awaitUserResponse("Which file?");
    std::string second = run.awaitUserResponse("Which folder?");
    std::lock_guard lock(mutex);
    answers = {first, second};
  });
  ASSERT_TRUE(bridge->startRun("tidy up"));
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isWaitingForUserInput; }));
  const PublishedRunState asking = bridge->publishedState();
  EXPECT_EQ(asking.pendingPrompt, "Which file?");
  ASSERT_NE(asking.pendingReplyId, 0u);

  // No question named, or a question that is no longer open: ignored.
  bridge->submitUserResponse("nothing", 0);
  bridge->submitUserResponse("  report.txt ", asking.pendingReplyId);
  ASSERT_TRUE(snapshots.waitFor([&](const PublishedRunState& s) {
    return s.isWaitingForUserInput && s.pendingReplyId != asking.pendingReplyId;
  }));
  bridge->submitUserResponse("late answer to the first", asking.pendingReplyId);
  const PublishedRunState second = bridge->publishedState();
  EXPECT_EQ(second.pendingPrompt, "Which folder?");
  bridge->submitUserResponse("Documents", second.pendingReplyId);
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return !s.isRunning; }));
  bridge->shutdown();
  EXPECT_EQ(answers, (std::vector<std::string>{"report.txt", "Documents"}));

  // Snapshots arrive in version order.
  const std::vector<PublishedRunState> all = snapshots.all();
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].version, all[i].version);
}

TEST_F(OrchestratorBridgeTest, TicketEndsHoweverTheRunEnds) {
  Latch release;
  auto bridge = make([&](RunContext& run) {
    if (run.command() == "finish") {
      release.wait();
      return;  // ends by itself
    }
    waitForStop(run);
  });
  EXPECT_FALSE(bridge->activeRun());

  // A run that finishes on its own.
  ASSERT_TRUE(bridge->startRun("finish"));
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isRunning; }));
  const std::optional<RunTicket> first = bridge->activeRun();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->stop.stop_requested());
  release.open();
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return !s.isRunning; }));
  EXPECT_TRUE(first->stop.stop_requested());
  EXPECT_FALSE(bridge->activeRun());

  // A run that is stopped: a new ticket, ended by the stop.
  ASSERT_TRUE(bridge->startRun("wait"));
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isRunning; }));
  const std::optional<RunTicket> second = bridge->activeRun();
  ASSERT_TRUE(second);
  EXPECT_GT(second->generation, first->generation);
  bridge->stopRun();
  EXPECT_TRUE(second->stop.stop_requested());
  EXPECT_FALSE(bridge->activeRun());
}

TEST_F(OrchestratorBridgeTest, PermissionNoticeOnlyForTheActiveRun) {
  auto bridge = make(waitForStop);
  ASSERT_TRUE(bridge->startRun("first"));
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isRunning; }));
  const RunTicket first = *bridge->activeRun();
  bridge->stopRun();
  ASSERT_TRUE(bridge->startRun("second"));
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isRunning; }));

  // A capture of the first run that outlived it changes nothing of the second.
  bridge->showScreenRecordingPermissionMissing(first);
  EXPECT_FALSE(bridge->publishedState().isWaitingForScreenshotPermission);

  const RunTicket second = *bridge->activeRun();
  bridge->showScreenRecordingPermissionMissing(second);
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isWaitingForScreenshotPermission; }));
  EXPECT_EQ(bridge->publishedState().phase, RunPhase::waitingForPermission);
  bridge->clearScreenRecordingPermissionWait(second);
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return !s.isWaitingForScreenshotPermission; }));
  EXPECT_EQ(bridge->publishedState().phase, RunPhase::executing);
}

TEST_F(OrchestratorBridgeTest, StopControlFollowsTheRunAndItsClickStopsIt) {
  auto bridge = make(waitForStop, false);
  WindowOverBridge window(*bridge);
  RecordingStopSurface& surface = window.surface;
  std::unique_ptr<ChatModel>& model = window.model;
  const auto settle = [&](const std::function<bool()>& done) { return window.settle(done); };

  ASSERT_TRUE(bridge->startRun("wait"));
  ASSERT_TRUE(settle([&] { return model->runState().isRunning; }));
  ASSERT_TRUE(surface.presented);
  ASSERT_TRUE(surface.click);
  EXPECT_EQ(surface.presents, 1);

  surface.click();  // the user's click, on the GUI thread
  EXPECT_FALSE(bridge->publishedState().isRunning);
  EXPECT_FALSE(bridge->activeRun());
  ASSERT_TRUE(settle([&] { return !model->runState().isRunning; }));
  EXPECT_FALSE(surface.presented);

  // The next run brings the control back; a click that was meant for the previous run does not
  // stop it.
  const std::function<void()> staleClick = surface.click;
  ASSERT_TRUE(bridge->startRun("wait again"));
  ASSERT_TRUE(settle([&] { return model->runState().isRunning; }));
  EXPECT_TRUE(surface.presented);
  EXPECT_EQ(surface.presents, 2);
  staleClick();
  EXPECT_TRUE(bridge->publishedState().isRunning);
  surface.click();
  EXPECT_FALSE(bridge->publishedState().isRunning);

  model.reset();
  bridge->shutdown();
  window.loop.runPending();
  EXPECT_FALSE(surface.presented);
}

TEST_F(OrchestratorBridgeTest, StopDuringAQuestionTakesTheRunAwayWithoutBringingTheGlowBack) {
  auto bridge = make([](RunContext& run) { (void)run.awaitUserResponse("Which file?"); }, false);
  WindowOverBridge window(*bridge);
  ASSERT_TRUE(bridge->startRun("tidy up"));
  ASSERT_TRUE(window.settle([&] { return window.run().isWaitingForUserInput; }));
  EXPECT_FALSE(window.vignette.shown);  // the question took the glow away
  window.events.clear();

  bridge->stopRun();
  ASSERT_TRUE(window.settle([&] { return !window.run().isRunning; }));
  EXPECT_EQ(window.events, Events{});
  window.model.reset();
}

// A screen-recording wait that work for the run raised through its ticket (the window's
// first-screen capture, the capture after an answer) goes with the run, as the run's own does.
TEST_F(OrchestratorBridgeTest, AWaitRaisedThroughTheTicketEndsWithItsRun) {
  Latch finish;
  auto bridge = make(
      [&](RunContext& run) {
        if (run.command() == "finish") {
          finish.wait();
          return;  // ends by itself
        }
        if (run.command() == "ask") (void)run.awaitUserResponse("Go on?");
        waitForStop(run);
      },
      false);
  WindowOverBridge window(*bridge);
  const auto raiseThroughTheTicket = [&] {
    bridge->showScreenRecordingPermissionMissing(*bridge->activeRun());
    return window.settle([&] { return window.run().isWaitingForScreenshotPermission; });
  };

  // The capture fails once, then the user stops the run.
  ASSERT_TRUE(bridge->startRun("first"));
  ASSERT_TRUE(window.settle([&] { return window.run().isRunning; }));
  ASSERT_TRUE(raiseThroughTheTicket());
  bridge->stopRun();
  ASSERT_TRUE(window.settle([&] { return !window.run().isRunning; }));
  EXPECT_FALSE(window.run().isWaitingForScreenshotPermission);

  // The next run starts with the flag down, and its glow comes back once its question is
  // answered.
  ASSERT_TRUE(bridge->startRun("ask"));
  ASSERT_TRUE(window.settle([&] { return window.run().isWaitingForUserInput; }));
  EXPECT_FALSE(window.run().isWaitingForScreenshotPermission);
  EXPECT_FALSE(window.vignette.shown);
  ASSERT_TRUE(bridge->submitUserResponse("yes", window.run().pendingReplyId));
  ASSERT_TRUE(window.settle([&] { return !window.run().isWaitingForUserInput; }));
  EXPECT_TRUE(window.vignette.shown);
  bridge->stopRun();

  // A run that ends by itself while such a wait stands takes it down with it.
  ASSERT_TRUE(bridge->startRun("finish"));
  ASSERT_TRUE(window.settle([&] { return window.run().isRunning; }));
  ASSERT_TRUE(raiseThroughTheTicket());
  finish.open();
  ASSERT_TRUE(window.settle([&] { return !window.run().isRunning; }));
  EXPECT_FALSE(window.run().isWaitingForScreenshotPermission);
  window.model.reset();
}

TEST_F(OrchestratorBridgeTest, ShutdownDuringARunJoinsItAndSilencesEverything) {
  auto bridge = make(waitForStop);
  ASSERT_TRUE(bridge->startRun("wait"));
  ASSERT_TRUE(snapshots.waitFor([](const PublishedRunState& s) { return s.isRunning; }));
  const RunTicket ticket = *bridge->activeRun();

  bridge->shutdown();
  EXPECT_TRUE(ticket.stop.stop_requested());
  const std::size_t seen = snapshots.all().size();
  EXPECT_FALSE(bridge->startRun("again"));
  bridge->stopRun();
  bridge->submitUserResponse("yes", 1);
  bridge->showScreenRecordingPermissionMissing(ticket);
  bridge->setOnUserAnswerSubmitted({});
  bridge->setStateObserver({});
  EXPECT_EQ(snapshots.all().size(), seen);
  EXPECT_FALSE(bridge->publishedState().isRunning);
}

}  // namespace
}  // namespace kestrune::testing
