/*
 * Unit tests of AppUpdateManager with every service faked. The HTTP client answers from a scripted
 * handler, and fetch jobs wait in QueuedWork until the test runs them. Their completions are
 * posted to a VirtualEventLoop that plays the GUI thread. Rig wires these into one manager and can
 * rebuild it over the same user defaults to act as a new launch. The tests cover outcome states
 * and alerts, the once-per-launch check, banner dismissal, superseded checks, the menu commands
 * with and without a configured installer, and the choice of feed URL.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/update_manager.h"
#include "app/model/updater_bridge.h"
#include "backend/backend_settings.h"
#include "backend/http/http_client.h"
#include "build_config.h"
#include "support/fake_http_client.h"
#include "support/virtual_event_loop.h"
#include "platform/fake/fake_user_defaults.h"

namespace kestrune {
namespace {

using testing::FakeHttpClient;
using testing::VirtualEventLoop;
using State = AppUpdateManager::UpdateState;
using Available = AppUpdateManager::Available;

constexpr const char* kFeedURL = "https://updates.example/downloads/appcast.xml";
// The user-defaults key holding the dismissed version as its display text, e.g. "1.3 (130)".
constexpr const char* kDismissKey = "APP_UPDATE_DISMISSED_VERSION";

std::string feedWith(const std::string& shortVersion, const std::string& build, const std::string& title = "Faster runs") {
  return "<rss><channel><item><title>" + title + "</title><sparkle:version>" + build +
         "</sparkle:version><sparkle:shortVersionString>" + shortVersion +
         "</sparkle:shortVersionString><enclosure url=\"https://updates.example/k-" + shortVersion +
         ".tar.gz\"/></item></channel></rss>";
}

// Jobs wait until the test runs them, in any order it likes; their completions go to the loop.
class QueuedWork final : public BlockingWork {
 public:
  explicit QueuedWork(EventLoop& loop) : loop_(loop) {}
  // Only stores the job; nothing runs until runJob or runAll, which lets a test finish checks in
  // any order.
  void run(Job job) override { jobs_.push_back(std::move(job)); }
  std::size_t size() const { return jobs_.size(); }
  // Moves the job out and leaves a no-op in its slot, so indices stay stable and running the same
  // index twice does nothing. The job gets a default stop_token, which never has a stop requested.
  // Its completion is posted only if it is non-empty.
  void runJob(std::size_t i) {
    auto job = std::move(jobs_.at(i));
    jobs_.at(i) = [](std::stop_token) -> std::function<void()> { return {}; };
    if (std::function<void()> done = job({})) loop_.post(std::move(done));
  }
  void runAll() {
    for (std::size_t i = 0; i < jobs_.size(); ++i) runJob(i);
  }

 private:
  EventLoop& loop_;
  std::vector<Job> jobs_;
};

class RecordingAlerts final : public UpdateAlerts {
 public:
  // Keeps title and message pairs in the order shown, so tests can compare the whole sequence.
  void showAlert(const std::string& title, const std::string& message) override { shown.emplace_back(title, message); }
  std::vector<std::pair<std::string, std::string>> shown;
};

// configured decides whether the commands hand over to this updater; checks counts every handover.
class FakeUpdater final : public UpdaterBridge {
 public:
  bool isConfigured() const override { return configured; }
  void checkForUpdates() override { ++checks; }
  bool configured = false;
  int checks = 0;
};

const std::pair<std::string, std::string> kUpToDateAlert{"Kestrune is up to date",
                                                          "You already have the latest version installed."};
const std::pair<std::string, std::string> kFailedAlert{"Update check failed",
                                                       "Kestrune could not check for updates right now."};

struct Rig {
  FakeHttpClient client;
  FakeUserDefaults defaults;
  RecordingAlerts alerts;
  VirtualEventLoop loop;  // the GUI thread's
  QueuedWork work{loop};
  FakeClock clock;
  FakeUpdater updater;
  int changes = 0;
  // Optional, so restart can destroy the manager and build a new one in place.
  std::optional<AppUpdateManager> manager;

  Rig() { restart(); }

  // A new process over the same user defaults.
  void restart() {
    // The old manager is destroyed before the new one is built, so two managers never share the
    // defaults at once.
    manager.reset();
    manager.emplace(AppUpdateManager::Services{client, defaults, alerts, work, clock, updater, kFeedURL,
                                               InstalledVersion{"1.2", "120"}});
    // Counts change notifications, which the dismissal tests compare before and after.
    manager->addOnChange([this] { ++changes; });
  }

  void answer(long status, std::string body) {
    // The handler answers every later request the same way until it is replaced.
    client.setHandler([status, body](const http::Request&) { return http::Response{status, body}; });
  }
  void fail(http::TransportError::Kind kind) {
    // Throws from inside the fetch, as a failing connection would.
    client.setHandler([kind](const http::Request&) -> http::Response { throw http::TransportError(kind, "scripted"); });
  }
  // Runs every started fetch, then the posted outcomes.
  void settle() {
    // Jobs must run first so their completions are posted; the loop then delivers them.
    work.runAll();
    loop.runPending();
  }
};

TEST(UpdateManager, OutcomesOfLaunchAndUserChecks) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> script;
    State state;
    std::optional<std::pair<std::string, std::string>> userAlert;
    bool readTheFeed;
  };
  // Only a 200 with a usable item counts as reading the feed. Every other answer, including a
  // redirect, fails.
  const Case cases[] = {
      {"200 with a newer version", [](Rig& r) { r.answer(200, feedWith("1.3", "130")); },
       Available{"1.3 (130)", "Faster runs", "https://updates.example/k-1.3.tar.gz"}, std::nullopt, true},
      {"200 with the same version", [](Rig& r) { r.answer(200, feedWith("1.2", "120")); }, AppUpdateManager::UpToDate{},
       kUpToDateAlert, true},
      {"404", [](Rig& r) { r.answer(404, "not here"); }, AppUpdateManager::Failed{}, kFailedAlert, false},
      {"500", [](Rig& r) { r.answer(500, feedWith("1.3", "130")); }, AppUpdateManager::Failed{}, kFailedAlert, false},
      {"a redirect is not followed", [](Rig& r) { r.answer(302, ""); }, AppUpdateManager::Failed{}, kFailedAlert, false},
      {"200 with a feed without a usable item", [](Rig& r) { r.answer(200, "<rss/>"); }, AppUpdateManager::Failed{},
       kFailedAlert, false},
      {"a transport failure", [](Rig& r) { r.fail(http::TransportError::Kind::cannotConnect); },
       AppUpdateManager::Failed{}, kFailedAlert, false},
      {"a time-out", [](Rig& r) { r.fail(http::TransportError::Kind::timedOut); }, AppUpdateManager::Failed{},
       kFailedAlert, false},
  };
  // Each case runs as a launch check and as a user check, with a fresh Rig each time.
  for (const auto& c : cases) {
    for (const bool userInitiated : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (userInitiated ? " (user check)" : " (launch check)"));
      Rig rig;
      c.script(rig);
      rig.manager->checkForUpdates(userInitiated);
      // The state turns to Checking as soon as the check starts, before any job runs.
      EXPECT_EQ(rig.manager->state(), State(AppUpdateManager::Checking{}));
      EXPECT_EQ(rig.loop.pendingPosts(), 0u);  // nothing arrives before the fetch has run
      rig.settle();
      EXPECT_EQ(rig.manager->state(), c.state);
      // Alerts come only for user checks, and never for a newer version, which the banner
      // announces instead.
      if (userInitiated && c.userAlert) {
        EXPECT_EQ(rig.alerts.shown, std::vector{*c.userAlert});
      } else {
        EXPECT_TRUE(rig.alerts.shown.empty());
      }
      // lastCheckedAt is set only when the feed was read, so every failure case leaves it empty.
      EXPECT_EQ(rig.manager->lastCheckedAt().has_value(), c.readTheFeed);
      const auto requests = rig.client.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(rig.client.methods(), std::vector<std::string>{"GET"});
      EXPECT_EQ(requests[0].url, kFeedURL);
      // Every check sends exactly one GET to the feed URL with a 15-second idle timeout.
      EXPECT_EQ(requests[0].idleTimeout, std::chrono::seconds(15));
    }
  }
}

TEST(UpdateManager, AFailedCheckKeepsTheTimeOfTheLastGoodOne) {
  Rig rig;
  rig.answer(200, feedWith("1.2", "120"));
  rig.manager->checkForUpdates(false);
  rig.settle();
  const auto firstRead = rig.manager->lastCheckedAt();
  ASSERT_TRUE(firstRead);
  // A good read stamps the fake clock's current time. Five minutes later a 500 must leave that
  // stamp unchanged.
  EXPECT_EQ(*firstRead, rig.clock.now());
  rig.clock.advance(std::chrono::minutes(5));
  rig.answer(500, "");
  rig.manager->checkForUpdates(false);
  rig.settle();
  EXPECT_EQ(rig.manager->lastCheckedAt(), firstRead);
}

TEST(UpdateManager, OncePerLaunchFromTwoCallers) {
  Rig rig;
  rig.defaults.setString(kDismissKey, "1.3 (130)");
  const int writesBefore = rig.defaults.writeCount();
  // Starts as "unset", so the nullopt check below fails if the handler never ran.
  std::optional<std::string> dismissedDuringFetch = "unset";
  rig.client.setHandler([&](const http::Request&) {
    dismissedDuringFetch = rig.defaults.string(kDismissKey);
    return http::Response{200, feedWith("1.3", "130")};
  });
  int done = 0;
  // The first call starts the fetch; the second sees the launch already checked and calls its
  // callback at once.
  rig.manager->checkOnceThisLaunch([&] { ++done; });  // the launch task
  rig.manager->checkOnceThisLaunch([&] { ++done; });  // the window's start-up task
  EXPECT_TRUE(rig.manager->hasCheckedThisLaunch());
  EXPECT_EQ(done, 1);  // the second caller returns at once
  rig.settle();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(rig.client.requests().size(), 1u);
  // The stored dismissal from an earlier launch is cleared with a single write, and the handler
  // sees it gone during the fetch. That is why the banner shows 1.3 (130) again.
  EXPECT_EQ(rig.defaults.writeCount(), writesBefore + 1);  // cleared once
  EXPECT_EQ(dismissedDuringFetch, std::nullopt);           // before the check
  EXPECT_TRUE(rig.manager->isUpdateBannerVisible());
}

TEST(UpdateManager, DismissLastsUntilTheNextLaunch) {
  Rig rig;
  rig.answer(200, feedWith("1.3", "130"));
  rig.manager->checkOnceThisLaunch();
  rig.settle();
  ASSERT_TRUE(rig.manager->isUpdateBannerVisible());
  EXPECT_EQ(rig.manager->updateReadyTitle(), "Kestrune update ready: 1.3 (130)");
  EXPECT_EQ(rig.manager->availableUpdateDetail(), "Faster runs");

  const int changesBefore = rig.changes;
  // Dismissing writes the version to defaults and notifies once, but the state stays Available;
  // only the banner hides.
  rig.manager->dismissAvailableUpdate();
  EXPECT_EQ(rig.changes, changesBefore + 1);  // the banner re-reads its visibility
  EXPECT_FALSE(rig.manager->isUpdateBannerVisible());
  EXPECT_TRUE(std::holds_alternative<Available>(rig.manager->state()));
  EXPECT_EQ(rig.defaults.string(kDismissKey), "1.3 (130)");

  // Another check in the same process finds the same version: still hidden.
  rig.manager->checkForUpdates(true);
  rig.settle();
  EXPECT_FALSE(rig.manager->isUpdateBannerVisible());
  EXPECT_TRUE(rig.alerts.shown.empty());

  // A different version shows the banner again.
  rig.answer(200, feedWith("1.4", "140"));
  rig.manager->checkForUpdates(false);
  rig.settle();
  EXPECT_TRUE(rig.manager->isUpdateBannerVisible());

  // The next launch offers the dismissed version again.
  rig.manager->dismissAvailableUpdate();
  rig.restart();
  rig.manager->checkOnceThisLaunch();
  rig.settle();
  EXPECT_TRUE(rig.manager->isUpdateBannerVisible());
}

// In Idle there is no banner, an empty title and no detail. Dismissing then writes nothing and
// sends no change.
TEST(UpdateManager, BannerTextsOutsideAnAvailableUpdate) {
  Rig rig;
  EXPECT_EQ(rig.manager->state(), State(AppUpdateManager::Idle{}));
  EXPECT_FALSE(rig.manager->isUpdateBannerVisible());
  EXPECT_EQ(rig.manager->updateReadyTitle(), "");
  EXPECT_EQ(rig.manager->availableUpdateDetail(), std::nullopt);
  rig.manager->dismissAvailableUpdate();  // does nothing
  EXPECT_EQ(rig.defaults.string(kDismissKey), std::nullopt);
  EXPECT_EQ(rig.changes, 0);

  // An update whose title is blank has no detail line.
  rig.answer(200, feedWith("1.3", "130", " \n "));
  rig.manager->checkForUpdates(false);
  rig.settle();
  EXPECT_TRUE(rig.manager->isUpdateBannerVisible());
  EXPECT_EQ(rig.manager->availableUpdateDetail(), std::nullopt);
}

TEST(UpdateManager, OnlyTheLatestCheckSetsTheState) {
  // A slow failing launch check must not overwrite the answer to the user's later check.
  Rig rig;
  // Jobs queue in call order. The handler is set after both start, which is enough because it is
  // consulted only when a job runs.
  rig.manager->checkForUpdates(false);  // job 0: the launch check
  rig.manager->checkForUpdates(true);   // job 1: the user's check
  rig.answer(200, feedWith("1.2", "120"));
  rig.work.runJob(1);
  rig.loop.runPending();
  EXPECT_EQ(rig.manager->state(), State(AppUpdateManager::UpToDate{}));
  EXPECT_EQ(rig.alerts.shown, std::vector{kUpToDateAlert});
  rig.fail(http::TransportError::Kind::timedOut);
  // The older launch check fails late; its outcome changes neither the state nor the alerts.
  rig.work.runJob(0);
  rig.loop.runPending();
  EXPECT_EQ(rig.manager->state(), State(AppUpdateManager::UpToDate{}));
  EXPECT_EQ(rig.alerts.shown, std::vector{kUpToDateAlert});

  // The other way round: the user's check is overtaken by a later launch check. The user still
  // gets one answer, the latest check's.
  Rig other;
  int doneUser = 0;
  // The user check finishes first. Its callback runs, but the state stays Checking and no alert
  // appears, since a newer check is still running.
  other.manager->checkForUpdates(true, [&] { ++doneUser; });  // job 0
  other.manager->checkForUpdates(false);                      // job 1
  other.answer(200, feedWith("1.2", "120"));
  other.work.runJob(0);
  other.loop.runPending();
  EXPECT_EQ(doneUser, 1);
  EXPECT_EQ(other.manager->state(), State(AppUpdateManager::Checking{}));
  EXPECT_TRUE(other.alerts.shown.empty());
  other.answer(500, "");
  other.work.runJob(1);
  other.loop.runPending();
  // The later launch check's failure sets the state, and its failure alert reaches the user, whose
  // check it overtook.
  EXPECT_EQ(other.manager->state(), State(AppUpdateManager::Failed{}));
  EXPECT_EQ(other.alerts.shown, std::vector{kFailedAlert});
}

TEST(UpdateManager, AnOutcomeAfterTheManagerIsGoneIsDropped) {
  Rig rig;
  rig.answer(200, feedWith("1.3", "130"));
  bool done = false;
  rig.manager->checkForUpdates(true, [&] { done = true; });
  rig.work.runAll();
  rig.manager.reset();
  // The posted completion is still delivered after the manager is destroyed, but it neither
  // touches the manager nor calls the callback.
  EXPECT_EQ(rig.loop.runPending(), 1u);
  EXPECT_FALSE(done);
}

TEST(UpdateCommands, WithoutAnInstallerTheOwnCheckAnswers) {
  Rig rig;
  ReleaseUpdater release(kFeedURL);
  // A ReleaseUpdater given only a feed URL is not configured, so every command falls back to the
  // manager's own check.
  EXPECT_FALSE(release.isConfigured());
  EXPECT_EQ(release.feedURLString(), rig.manager->appcastURL());

  // "Install Update" in any state says that there is no updater.
  rig.manager->installUpdate();
  EXPECT_EQ(rig.alerts.shown, (std::vector<std::pair<std::string, std::string>>{
                                  {"Update unavailable", "Kestrune could not start the built-in updater."}}));
  rig.alerts.shown.clear();

  // The menu's check runs the own check, with its alerts.
  rig.answer(200, feedWith("1.2", "120"));
  // The command starts the own check at once, as the Checking state before settle shows.
  checkForUpdatesCommand(release, *rig.manager);
  EXPECT_EQ(rig.manager->state(), State(AppUpdateManager::Checking{}));
  rig.settle();
  EXPECT_EQ(rig.alerts.shown, std::vector{kUpToDateAlert});
  // The Install Update command appears only while a newer version is available: hidden after 1.2
  // (120), shown after 1.3 (130).
  EXPECT_FALSE(isInstallUpdateCommandShown(*rig.manager));

  rig.answer(200, feedWith("1.3", "130"));
  checkForUpdatesCommand(release, *rig.manager);
  rig.settle();
  EXPECT_TRUE(isInstallUpdateCommandShown(*rig.manager));
  rig.alerts.shown.clear();
  installUpdateCommand(*rig.manager);
  EXPECT_EQ(rig.alerts.shown.size(), 1u);
  EXPECT_EQ(rig.alerts.shown[0].first, "Update unavailable");
}

TEST(UpdateCommands, AConfiguredInstallerTakesOver) {
  Rig rig;
  rig.updater.configured = true;
  rig.manager->installUpdate();
  rig.manager->installUpdate();
  checkForUpdatesCommand(rig.updater, *rig.manager);
  // Two installUpdate calls and one check command each hand over to the configured updater, giving
  // three checks.
  EXPECT_EQ(rig.updater.checks, 3);
  EXPECT_TRUE(rig.alerts.shown.empty());
  EXPECT_EQ(rig.work.size(), 0u);  // the own check did not run
  EXPECT_EQ(rig.manager->state(), State(AppUpdateManager::Idle{}));
}

TEST(UpdateCommands, InstallerConfigurationAndVersionTexts) {
  using Opt = std::optional<std::string>;
  // A configured updater needs a non-blank feed URL and a key that is neither blank nor the
  // placeholder; surrounding whitespace does not count.
  EXPECT_TRUE(isUpdaterConfigured(Opt(kFeedURL), Opt("key")));
  EXPECT_FALSE(isUpdaterConfigured(Opt(kFeedURL), std::nullopt));
  EXPECT_FALSE(isUpdaterConfigured(Opt(kFeedURL), Opt(" \n")));
  EXPECT_FALSE(isUpdaterConfigured(Opt(kFeedURL), Opt(" REPLACE_WITH_SPARKLE_PUBLIC_ED_KEY\n")));
  EXPECT_FALSE(isUpdaterConfigured(Opt("  "), Opt("key")));
  EXPECT_FALSE(isUpdaterConfigured(std::nullopt, Opt("key")));
  EXPECT_FALSE(ReleaseUpdater::shouldPromptForPermissionToCheckForUpdates());

  // The short version is trimmed, e.g. " 1.4 " gives "version 1.4". A blank short version falls
  // back to the build, as in the second call.
  auto texts = formatUpdateDisplayVersion(" 1.4 ", "140", "1.2\n", "120");
  EXPECT_EQ(texts.update, "version 1.4");
  EXPECT_EQ(texts.installed, "installed version 1.2");
  texts = formatUpdateDisplayVersion(" \n", " 140 ", "  ", "120");
  EXPECT_EQ(texts.update, "version  140 ");  // the version string is taken unchanged
  EXPECT_EQ(texts.installed, "installed version 120");
}

TEST(UpdateFeed, OneFeedURLFromTheSetting) {
  const auto with = [](std::string url) {
    BackendSettings s;
    s.appcastURL = std::move(url);
    return appcastFeedURL(s);
  };
  EXPECT_EQ(with("https://mirror.example/downloads/appcast.xml"), "https://mirror.example/downloads/appcast.xml");
  EXPECT_EQ(with("http://127.0.0.1:8123/downloads/appcast.xml"), "http://127.0.0.1:8123/downloads/appcast.xml");
  // Only https, or http to loopback, is accepted. Blank text, plain http elsewhere, ftp, file URLs
  // and non-URLs all fall back to the built-in default.
  for (const char* unusable : {"", "  \n", "http://mirror.example/appcast.xml", "ftp://mirror.example/appcast.xml",
                               "file:///tmp/appcast.xml", "not a url"}) {
    EXPECT_EQ(with(unusable), build::kDefaultAppcastURL) << unusable;
  }

  // The own check and an installer read the same feed.
  RecordingAlerts alerts;
  VirtualEventLoop loop;
  QueuedWork work{loop};
  ReleaseUpdater release;
  // standardServices reads the current backend settings. The test then expects the
  // default-constructed ReleaseUpdater to report the manager's feed URL.
  const AppUpdateManager manager(AppUpdateManager::standardServices(alerts, work, release));
  EXPECT_EQ(manager.appcastURL(), appcastFeedURL(BackendSettings::current()));
  EXPECT_EQ(release.feedURLString(), manager.appcastURL());
}

}  // namespace
}  // namespace kestrune
