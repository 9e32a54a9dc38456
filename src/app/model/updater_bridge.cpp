/*
 * Decides whether a self-installing updater may be used, and routes the menu's two update commands
 * either to it or to AppUpdateManager. isUpdaterConfigured is the test behind
 * ReleaseUpdater::isConfigured, which checkForUpdatesCommand asks; the install command goes to the
 * manager, which asks the same bridge again.
 */
#include "app/model/updater_bridge.h"

#include <variant>

#include "app/model/update_manager.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// A value counts only if it exists and is not blank.
bool present(const std::optional<std::string>& value) { return value && !text::isBlank(*value); }

}  // namespace

bool isUpdaterConfigured(const std::optional<std::string>& feedURL, const std::optional<std::string>& publicKey) {
  if (!present(feedURL) || !present(publicKey)) return false;
  // The key is trimmed before the comparison, so the placeholder with surrounding spaces still
  // fails.
  return text::trimWhitespaceAndNewlines(*publicKey) != kPlaceholderUpdateKey;
}

const std::string& ReleaseUpdater::feedURLString() const { return givenOrStandardFeedURL(feedURL_); }

bool ReleaseUpdater::isConfigured() const {
  // No signing key ships with this build, and there is no installer to hand a key to.
  return isUpdaterConfigured(feedURLString(), std::nullopt);
}

UpdateVersionTexts formatUpdateDisplayVersion(std::string_view displayVersion, std::string_view versionString,
                                              std::string_view bundleDisplayVersion, std::string_view bundleVersion) {
  std::string remote = text::trimWhitespaceAndNewlines(displayVersion);
  // Falls back when the trimmed display version is empty; the fallback is used untrimmed. Example:
  // display "  " with version "1.4" gives "version 1.4".
  if (remote.empty()) remote = std::string(versionString);
  std::string installed = text::trimWhitespaceAndNewlines(bundleDisplayVersion);
  if (installed.empty()) installed = std::string(bundleVersion);
  return {"version " + remote, "installed version " + installed};
}

void checkForUpdatesCommand(UpdaterBridge& updater, AppUpdateManager& manager) {
  if (updater.isConfigured()) {
    updater.checkForUpdates();
    return;
  }
  // true, so the own check reports "up to date" or "failed" in an alert.
  manager.checkForUpdates(true);
}

void installUpdateCommand(AppUpdateManager& manager) { manager.installUpdate(); }

bool isInstallUpdateCommandShown(const AppUpdateManager& manager) {
  return std::holds_alternative<AppUpdateManager::Available>(manager.state());
}

}  // namespace kestrune
