#pragma once

// A workspace held in memory for tests: the running applications, the frontmost one and the
// installed ones are set by the test; activations and launches are recorded.

#include <functional>
#include <mutex>

#include "platform/workspace.h"

namespace kestrune::platform {

class FakeWorkspace final : public Workspace {
 public:
  enum class LaunchKind { bundleIdentifier, name, url };
  struct LaunchRequest {
    LaunchKind kind;
    std::string text;
    bool operator==(const LaunchRequest&) const = default;
  };

  // The running applications in system order; the one with the frontmost pid is reported
  // active, and so is any given as active (as a reading taken while focus moves may show).
  void setRunning(std::vector<RunningApplication> apps);
  // The process owning the active window; it need not be among the running applications
  // (this program's own process is not), in which case `setFrontmostApplication` describes it.
  void setFrontmostPid(std::optional<int32_t> pid);
  void setFrontmostApplication(std::optional<RunningApplication> app);
  void setInstalled(std::vector<InstalledApplication> apps);
  void setOwnBundleIdentifier(std::optional<std::string> id);
  // Whether an activation request makes the application frontmost (true by default).
  void setActivationTakesEffect(bool takesEffect);
  // Whether activation requests are accepted at all (true by default); a refused request
  // answers false and changes nothing.
  void setActivationAccepted(bool accepted);
  // How many frontmost readings still show the previous application after an activation
  // request, as a window manager that acts later shows it (0 by default: at once).
  void setActivationDelay(int readings);
  // The frontmost process becomes `pid` once `readings` more frontmost readings have shown the
  // current one (0: from the next reading on). Changes fall due in the order they were given.
  void setFrontmostAfterReadings(int readings, std::optional<int32_t> pid);
  // Answers launches; by default an installed id, path or name (compared as the X11 workspace
  // does) starts, anything else fails.
  void setLaunchHandler(std::function<LaunchResult(const LaunchRequest&)> handler);

  std::vector<int32_t> activations() const;
  std::vector<LaunchRequest> launches() const;
  int frontmostReadings() const;
  int installedReadings() const;

  std::optional<RunningApplication> frontmostApplication() override;
  std::vector<RunningApplication> runningApplications() override;
  bool activate(int32_t pid) override;
  std::vector<InstalledApplication> installedApplications() override;
  std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) override;
  LaunchResult openApplication(const std::string& url) override;
  LaunchResult launchApplication(std::string_view bundleIdentifier) override;
  LaunchResult launchApplicationNamed(std::string_view name) override;
  std::optional<std::string> ownBundleIdentifier() override;

 private:
  LaunchResult launch(LaunchRequest request);
  void applyDueFrontmostLocked();
  std::optional<InstalledApplication> installedByIdLocked(std::string_view id) const;

  mutable std::mutex mutex_;
  std::vector<RunningApplication> running_;
  std::optional<int32_t> frontmostPid_;
  std::optional<RunningApplication> frontmostApp_;
  std::vector<InstalledApplication> installed_;
  std::optional<std::string> own_ = std::string(kOwnBundleIdentifier);
  bool activationTakesEffect_ = true;
  bool activationAccepted_ = true;
  int activationDelay_ = 0;
  struct PendingFrontmost {
    int dueAtReading;
    std::optional<int32_t> pid;
  };
  std::vector<PendingFrontmost> pendingFrontmost_;
  std::function<LaunchResult(const LaunchRequest&)> launchHandler_;
  std::vector<int32_t> activations_;
  std::vector<LaunchRequest> launches_;
  int frontmostReadings_ = 0;
  int installedReadings_ = 0;
  int32_t nextPid_ = 50000;
};

}  // namespace kestrune::platform
