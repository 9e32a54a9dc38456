// The bridge under contention: permission notices from worker threads while runs start and stop
// on the owner's thread, and a shutdown that lands in the middle of them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "app/model/orchestrator_bridge.h"
#include "support/orchestrator_fakes.h"

namespace kestrune::testing {
namespace {

TEST(OrchestratorBridgeConcurrency, NoticesFromWorkersDuringStartsStopsAndShutdown) {
  OrchestratorFixture fixture;
  OrchestratorBridge bridge(
      Orchestrator::Dependencies{
          .executor = fixture.executor,
          .screenshotSession = fixture.session,
          .accessibilityTrust = fixture.trust,
          .runBody = [](RunContext& run) { run.sleep(std::chrono::hours(1)); },
      });
  std::atomic<int> snapshots{0};
  bridge.setStateObserver([&](const PublishedRunState&) { snapshots.fetch_add(1); });

  std::atomic<bool> done{false};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&bridge, &done, w] {
      // A bounded number of notices per run: the thread that delivers the orchestrator's
      // announcements delivers until none is queued, so workers that never pause could keep the
      // starting thread delivering for as long as they run.
      std::uint64_t generation = 0;
      int notices = 0;
      while (!done.load()) {
        const std::optional<RunTicket> run = bridge.activeRun();
        if (run && run->generation != generation) {
          generation = run->generation;
          notices = 0;
        }
        if (run && notices++ < 50) {
          if (w % 2 == 0) {
            bridge.showScreenRecordingPermissionMissing(*run);
          } else {
            bridge.clearScreenRecordingPermissionWait(*run);
          }
        }
        (void)bridge.publishedState();
        // Without a pause three readers can keep the bridge's locks from the starting thread for
        // minutes on a busy machine (the locks are not fair).
        std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    bridge.startRun("run");
    if (i % 3 == 0) bridge.submitUserResponse("reply", 1);
    bridge.stopRun();
  }
  bridge.startRun("left running");
  bridge.shutdown();
  done = true;
  workers.clear();

  EXPECT_FALSE(bridge.activeRun());
  EXPECT_FALSE(bridge.publishedState().isRunning);
  EXPECT_GT(snapshots.load(), 0);
}

}  // namespace
}  // namespace kestrune::testing
