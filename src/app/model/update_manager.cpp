/*
 * Runs the program's own update check on a work lane and folds its outcome into the manager's
 * UpdateState on the GUI thread. checkForUpdates numbers each check, sets Checking and hands the
 * fetch to services_.work; the returned completion calls finishCheck, which applies the outcome
 * only if no later check has started, and then runs done. The banner queries read the state
 * together with the dismissed label kept in the user defaults, and every change reaches the
 * listeners through announce. checkOnceThisLaunch clears that stored dismissal only on its first
 * call.
 */
#include "app/model/update_manager.h"

#include "app/model/updater_bridge.h"
#include "backend/backend_settings.h"
#include "backend/http/http_client.h"
#include "build_config.h"
#include "foundation/text.h"
#include "platform/user_defaults.h"

namespace kestrune {

std::string appcastFeedURL(const BackendSettings& settings) {
  // isAcceptableFeedURL is asked only about a non-blank setting; a blank or refused one falls back
  // to the built-in address.
  if (!text::isBlank(settings.appcastURL) && isAcceptableFeedURL(settings.appcastURL)) return settings.appcastURL;
  return build::kDefaultAppcastURL;
}

const std::string& standardAppcastFeedURL() {
  // A function-local static, so it is worked out once on the first call, with initialisation made
  // thread-safe by the language; later changes to the settings are not seen.
  static const std::string url = appcastFeedURL(BackendSettings::current());
  return url;
}

RemoteAppcastItem fetchLatestAppcastItem(http::Client& client, const std::string& url,
                                         std::chrono::milliseconds timeout, std::stop_token stop) {
  http::Request request;
  request.url = url;
  request.idleTimeout = timeout;
  std::string body;
  http::StreamHandlers handlers;
  handlers.onHead = [](long status) {
    // A non-2xx status is refused when the head arrives, before any body bytes are kept.
    if (status < 200 || status > 299) throw AppcastError(AppcastError::Kind::badServerResponse);
  };
  handlers.onBytes = [&body](std::string_view bytes) {
    // Written as a subtraction so that it cannot overflow: this check keeps body.size() at or
    // below kMaxAppcastBytes. Example with a limit of 100: body 90, chunk 11 gives 11 > 10, so
    // tooLarge.
    if (bytes.size() > kMaxAppcastBytes - body.size()) throw AppcastError(AppcastError::Kind::tooLarge);
    body.append(bytes);
  };
  const long status = client.getStreamed(request, handlers, std::move(stop));
  // The final status is checked again, so parseAppcast only ever reads a body from a 2xx answer.
  if (status < 200 || status > 299) throw AppcastError(AppcastError::Kind::badServerResponse);
  return parseAppcast(body);
}

AppUpdateManager::Services AppUpdateManager::standardServices(UpdateAlerts& alerts, BlockingWork& work,
                                                              UpdaterBridge& updater) {
  // feedURL is none, so the address comes from the settings when a check first needs it; installed
  // and fetchTimeout keep their defaults.
  return Services{http::backendClient(), standardUserDefaults(), alerts, work, Clock::system(), updater,
                  std::nullopt};
}

AppUpdateManager::AppUpdateManager(Services services) : services_(std::move(services)) {}

AppUpdateManager::~AppUpdateManager() = default;

void AppUpdateManager::checkOnceThisLaunch(std::function<void()> done) {
  if (hasCheckedThisLaunch_) {
    if (done) done();
    return;
  }
  // Set before the check starts, so a second call made while that check is still running does
  // nothing and runs its done at once.
  hasCheckedThisLaunch_ = true;
  // A dismissal lasts for one launch only.
  services_.defaults.remove(dismissedVersionDefaultsKey);
  checkForUpdates(false, std::move(done));
}

void AppUpdateManager::checkForUpdates(bool userInitiated, std::function<void()> done) {
  // Pre-increment, so the first check is 1. Example: checks 1 and 2 start and 1 finishes last;
  // finishCheck sees 1 != 2 and drops it.
  const unsigned long long number = ++latestCheck_;
  // Only ever set here: a silent check started after a user's check leaves the flag, so the later
  // check's outcome answers the user.
  if (userInitiated) userAwaitsAnswer_ = true;
  setState(Checking{});
  // An outcome that arrives after the manager has gone is dropped, and its done with it.
  runGuarded(services_.work, lifetime_,
             [this, number, done = std::move(done), &client = services_.client, url = services_.feedURL,
              timeout = services_.fetchTimeout](std::stop_token stop) mutable -> std::function<void()> {
               // The job body runs on a worker thread and uses only its captures; `this` is only
               // carried into the completion.
               std::optional<RemoteAppcastItem> item;
               try {
                 // url is a copy of services_.feedURL; when it is none, standardAppcastFeedURL
                 // works the address out here, on the worker, on first use.
                 item = fetchLatestAppcastItem(client, givenOrStandardFeedURL(url), timeout, stop);
               } catch (const std::exception&) {
                 // Every failure is one outcome, a failed check; the reason is not kept.
               }
               // Returned as the job's completion. finishCheck runs first, so done sees the
               // outcome applied and any alert already closed.
               return [this, number, item = std::move(item), done = std::move(done)]() mutable {
                 finishCheck(number, std::move(item));
                 if (done) done();
               };
             });
}

void AppUpdateManager::finishCheck(unsigned long long number, std::optional<RemoteAppcastItem> item) {
  // A check that a later one has superseded changes nothing; the later one answers the user.
  if (number != latestCheck_) return;
  // Read and cleared together, so one request from the user is answered once.
  const bool answerUser = userAwaitsAnswer_;
  userAwaitsAnswer_ = false;
  if (!item) {
    setState(Failed{});
    if (answerUser) showAlert("Update check failed", "Kestrune could not check for updates right now.");
    return;
  }
  // Only a check that got an item sets the time; the failed branch above has already returned.
  lastCheckedAt_ = services_.clock.now();
  if (isNewer(*item, services_.installed)) {
    setState(Available{displayVersionLabel(*item), item->title, item->enclosureURL});
    return;  // the banner announces it, also to a user who asked
  }
  setState(UpToDate{});
  if (answerUser) showAlert("Kestrune is up to date", "You already have the latest version installed.");
}

bool AppUpdateManager::isUpdateBannerVisible() const {
  const auto* available = std::get_if<Available>(&state_);
  if (available == nullptr) return false;
  // The banner hides only while the stored label equals the available label exactly; a newer
  // version has another label and shows again.
  const auto dismissed = services_.defaults.string(dismissedVersionDefaultsKey);
  return !dismissed || *dismissed != available->versionLabel;
}

std::string AppUpdateManager::updateReadyTitle() const {
  const auto* available = std::get_if<Available>(&state_);
  if (available == nullptr) return {};
  return "Kestrune update ready: " + available->versionLabel;
}

std::optional<std::string> AppUpdateManager::availableUpdateDetail() const {
  const auto* available = std::get_if<Available>(&state_);
  if (available == nullptr || !available->notes) return std::nullopt;
  // Notes that are only whitespace count as no detail.
  std::string notes = text::trimWhitespaceAndNewlines(*available->notes);
  if (notes.empty()) return std::nullopt;
  return notes;
}

void AppUpdateManager::dismissAvailableUpdate() {
  const auto* available = std::get_if<Available>(&state_);
  if (available == nullptr) return;
  services_.defaults.setString(dismissedVersionDefaultsKey, available->versionLabel);
  // The state is unchanged, but the banner's visibility is not, so listeners are told.
  announce();
}

void AppUpdateManager::installUpdate() {
  // The download URL of the available state is never used: an installer reads the feed itself.
  if (services_.updater.isConfigured()) {
    services_.updater.checkForUpdates();
    return;
  }
  showAlert("Update unavailable", "Kestrune could not start the built-in updater.");
}

void AppUpdateManager::showAlert(const std::string& title, const std::string& message) {
  services_.alerts.showAlert(title, message);
}

void AppUpdateManager::setState(UpdateState state) {
  state_ = std::move(state);
  announce();
}

AppUpdateManager::ListenerId AppUpdateManager::addOnChange(std::function<void()> onChange) {
  // Ids start at 1 and are never reused, so removing a stale id removes nothing.
  listeners_.emplace_back(++lastListener_, std::move(onChange));
  return lastListener_;
}

void AppUpdateManager::removeOnChange(ListenerId listener) {
  std::erase_if(listeners_, [listener](const auto& entry) { return entry.first == listener; });
}

void AppUpdateManager::announce() {
  // A listener may remove itself or others while being told.
  const auto listeners = listeners_;
  // Iterates a copy: a listener removed during the loop is still called this once, and one added
  // during it is not.
  for (const auto& [id, onChange] : listeners) {
    if (onChange) onChange();
  }
}

}  // namespace kestrune
