#pragma once

// The bridge to a self-installing updater, and the two update commands of the application menu.
//
// This build has no installer: the bridge reports that it is not configured, so "Install Update"
// says that no updater is available and the menu's check command runs the program's own check,
// whose outcome the user sees in an alert. Nothing is ever downloaded, installed or run.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class AppUpdateManager;

class UpdaterBridge {
 public:
  virtual ~UpdaterBridge() = default;
  // Whether an installer may be used; asked afresh at every call.
  virtual bool isConfigured() const = 0;
  // A check that the installer shows to the user.
  virtual void checkForUpdates() = 0;
};

// The public key of an unconfigured build.
inline constexpr std::string_view kPlaceholderUpdateKey = "REPLACE_WITH_SPARKLE_PUBLIC_ED_KEY";

// An installer may be used only with a feed address and a signing key, both not blank after
// trimming, and a key that is not the placeholder.
bool isUpdaterConfigured(const std::optional<std::string>& feedURL, const std::optional<std::string>& publicKey);

// This build's bridge: it has the feed address but no signing key and no installer, so it is
// never configured, and its check does nothing.
class ReleaseUpdater final : public UpdaterBridge {
 public:
  // Over the feed URL of the settings (standardAppcastFeedURL), the one the own check reads.
  ReleaseUpdater() = default;
  explicit ReleaseUpdater(std::string feedURL) : feedURL_(std::move(feedURL)) {}
  bool isConfigured() const override;
  void checkForUpdates() override {}
  // The feed address an installer would read: the same one as the own check's.
  const std::string& feedURLString() const;
  // An installer never asks the user for permission to check.
  static constexpr bool shouldPromptForPermissionToCheckForUpdates() { return false; }

 private:
  std::optional<std::string> feedURL_;
};

// The version texts of an installer's own window: the update's ("version " + its display
// version, else its version string) and the installed one ("installed version " + the bundle
// display version, else the bundle version).
struct UpdateVersionTexts {
  std::string update;
  std::string installed;
};
UpdateVersionTexts formatUpdateDisplayVersion(std::string_view displayVersion, std::string_view versionString,
                                              std::string_view bundleDisplayVersion, std::string_view bundleVersion);

// The menu's check command: the installer's check when it is configured, else the own check
// with its alerts.
void checkForUpdatesCommand(UpdaterBridge& updater, AppUpdateManager& manager);
// The menu's "Install Update" (shown only while an update is available).
void installUpdateCommand(AppUpdateManager& manager);
bool isInstallUpdateCommandShown(const AppUpdateManager& manager);

}  // namespace kestrune
