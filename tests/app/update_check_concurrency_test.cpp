#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/update_manager.h"
#include "update_test_support.h"
#include "app/model/updater_bridge.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/fake_http_client.h"

namespace kestrune {
namespace {

using testing::RecordingAlerts;
using testing::ThreadPerJobWork;

using namespace std::chrono_literals;

std::string feedWith(const std::string& shortVersion, const std::string& build) {
  return "<rss><channel><item><sparkle:version>" + build + "</sparkle:version><sparkle:shortVersionString>" +
         shortVersion + "</sparkle:shortVersionString><enclosure url=\"https://u.example/k\"/></item></channel></rss>";
}

// Checks on worker threads that finish in the reverse order of their start: the state is the last
// started check's, and every outcome crosses to the GUI thread as the job's completion.
TEST(UpdateCheckConcurrency, TheLastStartedCheckWinsWhateverTheOrderOfFinishing) {
  constexpr int kChecks = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int released = kChecks;  // fetches with an arrival number >= released may answer
  testing::FakeHttpClient client([&](const http::Request&) {
    std::unique_lock lock(mutex);
    const int mine = entered++;
    changed.notify_all();
    changed.wait(lock, [&] { return mine >= released; });
    // Only the last check finds a newer version; the others fail.
    if (mine == kChecks - 1) return http::Response{200, feedWith("9.0", "900")};
    return http::Response{500, ""};
  });
  FakeUserDefaults defaults;
  RecordingAlerts alerts;
  ReleaseUpdater updater("https://u.example/appcast.xml");
  int finished = 0;
  {
    ThreadPerJobWork work;
    AppUpdateManager manager(AppUpdateManager::Services{client, defaults, alerts, work, Clock::system(),
                                                        updater, "https://u.example/appcast.xml",
                                                        InstalledVersion{"1.0", "100"}});
    for (int i = 0; i < kChecks; ++i) {
      manager.checkForUpdates(i % 2 == 0, [&] { ++finished; });
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered == i + 1; }));
    }
    for (int i = kChecks - 1; i >= 0; --i) {
      {
        std::lock_guard lock(mutex);
        released = i;
      }
      changed.notify_all();
      ASSERT_TRUE(work.runNextCompletion(10s));
      EXPECT_EQ(finished, kChecks - i);
      // From the first outcome on (the last check's), nothing else changes the state.
      EXPECT_EQ(manager.state(), AppUpdateManager::UpdateState(AppUpdateManager::Available{"9.0 (900)", {}, "https://u.example/k"}));
    }
  }
  EXPECT_TRUE(alerts.titles.empty());  // an available update is announced by the banner only
}

}  // namespace
}  // namespace kestrune
