#pragma once

// The program's own update check: fetch the feed, take its first usable item, decide whether it
// is newer than the running build, and publish the outcome as an UpdateState that the update
// banner and the application menu show. It also remembers, until the next launch, which version
// the user put off with "Later", and reports a check the user asked for in an alert.
//
// Nothing is ever downloaded apart from the feed, and nothing is installed or run.
//
// Threads: every member runs on the GUI thread. The fetch runs as a blocking job of the window's
// work and its outcome comes back as the job's completion. Checks are numbered; only the most
// recently started one sets the state, so a slow check that started first cannot overwrite a
// later one.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/model/appcast.h"
#include "app/model/blocking_work.h"
#include "app/model/lifetime.h"
#include "app/model/version_compare.h"
#include "foundation/clock.h"

namespace kestrune {

class UserDefaults;
class UpdaterBridge;
struct BackendSettings;
namespace http {
class Client;
}

// The modal alert of an update check. The window shows it and returns once the user closed it.
class UpdateAlerts {
 public:
  virtual ~UpdateAlerts() = default;
  virtual void showAlert(const std::string& title, const std::string& message) = 0;
};

// The feed address of the own check and of any installer: the setting KESTRUNE_APPCAST_URL when
// it is a usable feed URL (https, or plain http to a loopback address), else the built-in one.
std::string appcastFeedURL(const BackendSettings& settings);

// appcastFeedURL of the process's own settings, worked out the first time it is asked for (from
// any thread): checking an address loads libcurl, which the window's start does without.
const std::string& standardAppcastFeedURL();

// The feed address given to a component, else standardAppcastFeedURL().
inline const std::string& givenOrStandardFeedURL(const std::optional<std::string>& feedURL) {
  return feedURL ? *feedURL : standardAppcastFeedURL();
}

// GETs the feed and returns its first usable item. Throws AppcastError (a status outside 200-299
// is badServerResponse; a body over kMaxAppcastBytes is refused as it arrives) or
// http::TransportError. Redirects are not followed, so they fail as a bad answer.
RemoteAppcastItem fetchLatestAppcastItem(http::Client& client, const std::string& url,
                                         std::chrono::milliseconds timeout, std::stop_token stop = {});

class AppUpdateManager {
 public:
  struct Available {
    std::string versionLabel;
    std::optional<std::string> notes;
    std::string downloadURL;
    bool operator==(const Available&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Checking {
    bool operator==(const Checking&) const = default;
  };
  struct UpToDate {
    bool operator==(const UpToDate&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  using UpdateState = std::variant<Available, Idle, Checking, UpToDate, Failed>;

  static constexpr std::string_view dismissedVersionDefaultsKey = "APP_UPDATE_DISMISSED_VERSION";
  static constexpr std::chrono::milliseconds kFetchTimeout = std::chrono::seconds(15);

  struct Services {
    http::Client& client;
    UserDefaults& defaults;
    UpdateAlerts& alerts;
    BlockingWork& work;  // the fetch; its completion applies the outcome
    const Clock& clock;
    // Installs updates where an installer exists; consulted by installUpdate.
    UpdaterBridge& updater;
    // None: standardAppcastFeedURL(), worked out when a check first needs it.
    std::optional<std::string> feedURL;
    InstalledVersion installed = InstalledVersion::current();
    std::chrono::milliseconds fetchTimeout = kFetchTimeout;
  };

  // The process's own services: the backend HTTP client, the user's defaults file, the system
  // clock and the feed URL of the settings.
  static Services standardServices(UpdateAlerts& alerts, BlockingWork& work, UpdaterBridge& updater);

  explicit AppUpdateManager(Services services);
  ~AppUpdateManager();
  AppUpdateManager(const AppUpdateManager&) = delete;
  AppUpdateManager& operator=(const AppUpdateManager&) = delete;

  const UpdateState& state() const { return state_; }
  // When the latest successful check finished reading the feed; a failed check leaves it.
  std::optional<SystemTime> lastCheckedAt() const { return lastCheckedAt_; }
  bool hasCheckedThisLaunch() const { return hasCheckedThisLaunch_; }

  // Listeners called after every change of the state, of lastCheckedAt and after a dismissal
  // (the window's banner and the application's menu each keep one). GUI thread only.
  using ListenerId = unsigned long long;
  ListenerId addOnChange(std::function<void()> onChange);
  void removeOnChange(ListenerId listener);

  // The first call of the process clears the dismissed version and starts a launch check; later
  // calls do nothing. done (optional) runs when that check has finished, or at once when the
  // call does nothing.
  void checkOnceThisLaunch(std::function<void()> done = {});

  // Starts one check: the state becomes checking at once; the outcome arrives later as the
  // fetch's completion. userInitiated decides only whether an outcome is reported in an alert ("up to
  // date" or "failed"; an available update is announced by the banner). done (optional) runs
  // after the outcome has been applied or dropped, and after its alert was closed.
  void checkForUpdates(bool userInitiated, std::function<void()> done = {});

  bool isUpdateBannerVisible() const;
  std::string updateReadyTitle() const;
  std::optional<std::string> availableUpdateDetail() const;

  // "Later": remembers the available version until the next launch.
  void dismissAvailableUpdate();
  // "Install Update": hands over to the installer when one is configured, else tells the user
  // that there is none.
  void installUpdate();

  const std::string& appcastURL() const { return givenOrStandardFeedURL(services_.feedURL); }
  void showAlert(const std::string& title, const std::string& message);

 private:
  void finishCheck(unsigned long long number, std::optional<RemoteAppcastItem> item);
  void setState(UpdateState state);
  void announce();

  Services services_;
  UpdateState state_ = Idle{};
  std::optional<SystemTime> lastCheckedAt_;
  bool hasCheckedThisLaunch_ = false;
  // Number of the most recently started check, and whether a check the user asked for has not
  // been answered yet (a later check that supersedes it answers in its place).
  unsigned long long latestCheck_ = 0;
  bool userAwaitsAnswer_ = false;
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
  ListenerId lastListener_ = 0;
  // An outcome that lands after the manager is gone is dropped.
  Lifetime lifetime_;
};

}  // namespace kestrune
