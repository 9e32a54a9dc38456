// Jobs and completions of the window's workers that throw: the error goes to whoever waits for
// the job, or to one diagnostic line, and the process and the lane go on.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/desktop_platform.h"
#include "app/model/worker_service.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/diagnostic_recorder.h"
#include "support/fake_desktop.h"
#include "support/virtual_event_loop.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

TEST(WorkerFailuresConcurrency, AJobThatThrowsEndsOnlyItself) {
  VirtualEventLoop loop;
  DiagnosticRecorder log;
  WorkerService work(loop, log.writer());
  std::vector<int> delivered;
  work.start(WorkLane::readings, [](std::stop_token) { throw std::runtime_error("a reading failed"); });
  work.run(WorkLane::readings, [](std::stop_token) -> std::function<void()> { throw 42; });
  work.run(WorkLane::readings, [&](std::stop_token) -> std::function<void()> {
    return [&] { delivered.push_back(1); };
  });
  // The lane runs its jobs in order on one worker: the failed ones have been written by then.
  ASSERT_TRUE(pumpUntil(loop, [&] { return !delivered.empty(); }));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"worker: a job failed: a reading failed",
                                                      "worker: a job failed with an unknown error"}));
}

// A completion runs inside the toolkit's event dispatch, which an exception must not leave by.
TEST(WorkerFailuresConcurrency, ACompletionThatThrowsEndsOnlyItself) {
  VirtualEventLoop loop;
  DiagnosticRecorder log;
  WorkerService work(loop, log.writer());
  std::vector<int> delivered;
  work.run(WorkLane::readings, [](std::stop_token) -> std::function<void()> {
    return [] { throw std::runtime_error("the window went away"); };
  });
  work.run(WorkLane::readings, [](std::stop_token) -> std::function<void()> {
    return [] { throw 7; };
  });
  work.run(WorkLane::readings, [&](std::stop_token) -> std::function<void()> {
    return [&] { delivered.push_back(1); };
  });
  ASSERT_TRUE(pumpUntil(loop, [&] { return !delivered.empty(); }));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"worker: a completion failed: the window went away",
                                                      "worker: a completion failed with an unknown error"}));
}

// Readings whose screen-capture probe fails outright.
class FailingReadings final : public platform::DesktopReadings {
 public:
  bool compositingManagerRunning() override { return false; }
  platform::ScreenCaptureProbe probeScreenCapture() override { throw std::runtime_error("the display went away"); }
};

TEST(WorkerFailuresConcurrency, AFailedFirstPermissionReadingReachesTheWindow) {
  VirtualEventLoop loop;
  FakeUserDefaults defaults;
  auto desktop = fakeDesktop(std::make_unique<platform::FakeAccessibility>(), defaults);
  desktop->readings = std::make_unique<FailingReadings>();
  DesktopPlatform platform(std::move(desktop));
  WorkerService work(loop);
  platform.readInitialPermissions(work);
  ASSERT_TRUE(platform.initialPermissions.valid());
  ASSERT_EQ(platform.initialPermissions.wait_for(30s), std::future_status::ready);
  try {
    (void)platform.initialPermissions.get();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the display went away");
  }
  work.stop();
}

}  // namespace
}  // namespace kestrune::testing
