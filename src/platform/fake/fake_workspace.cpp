/*
 * Simulates the workspace for tests: running and installed applications are set directly. The
 * frontmost process changes either at once or after a number of frontmost readings. Each
 * frontmostApplication call counts one reading and then applies the pending changes that have come
 * due, so delays are measured in calls, not time. Launches are logged and passed to a test handler
 * when one is set. Otherwise they succeed when the installed list has a match and take process IDs
 * from a counter.
 */
#include "platform/fake/fake_workspace.h"

#include <algorithm>

#include "foundation/text.h"
#include "platform/linux/desktop_applications.h"

namespace kestrune::platform {

void FakeWorkspace::setRunning(std::vector<RunningApplication> apps) {
  std::lock_guard lock(mutex_);
  running_ = std::move(apps);
}

void FakeWorkspace::setFrontmostPid(std::optional<int32_t> pid) {
  std::lock_guard lock(mutex_);
  frontmostPid_ = pid;
  // A bare process ID drops any stored record, so the frontmost application is then looked up in
  // the running list.
  frontmostApp_.reset();
}

void FakeWorkspace::setFrontmostApplication(std::optional<RunningApplication> app) {
  std::lock_guard lock(mutex_);
  frontmostApp_ = std::move(app);
  frontmostPid_ = frontmostApp_ ? std::optional<int32_t>(frontmostApp_->pid) : std::nullopt;
}

void FakeWorkspace::setInstalled(std::vector<InstalledApplication> apps) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(apps);
}

void FakeWorkspace::setOwnBundleIdentifier(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  own_ = std::move(id);
}

void FakeWorkspace::setActivationTakesEffect(bool takesEffect) {
  std::lock_guard lock(mutex_);
  activationTakesEffect_ = takesEffect;
}

void FakeWorkspace::setActivationAccepted(bool accepted) {
  std::lock_guard lock(mutex_);
  activationAccepted_ = accepted;
}

void FakeWorkspace::setActivationDelay(int readings) {
  std::lock_guard lock(mutex_);
  // Negative delays count as 0, meaning an activation takes effect at once.
  activationDelay_ = std::max(0, readings);
}

void FakeWorkspace::setFrontmostAfterReadings(int readings, std::optional<int32_t> pid) {
  std::lock_guard lock(mutex_);
  // Due on the (readings + 1)-th reading from now: with 0 the next frontmostApplication call
  // already sees pid, and with 2 the third one does. A nullopt pid leaves no application
  // frontmost.
  pendingFrontmost_.push_back({frontmostReadings_ + std::max(0, readings) + 1, pid});
}

// Applies due entries in list order, so of two falling due on the same reading the later-added one
// wins. The caller holds mutex_.
void FakeWorkspace::applyDueFrontmostLocked() {
  auto due = pendingFrontmost_.begin();
  while (due != pendingFrontmost_.end()) {
    if (due->dueAtReading <= frontmostReadings_) {
      frontmostPid_ = due->pid;
      frontmostApp_.reset();
      due = pendingFrontmost_.erase(due);
    } else {
      ++due;
    }
  }
}

void FakeWorkspace::setLaunchHandler(std::function<LaunchResult(const LaunchRequest&)> handler) {
  std::lock_guard lock(mutex_);
  launchHandler_ = std::move(handler);
}

std::vector<int32_t> FakeWorkspace::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

std::vector<FakeWorkspace::LaunchRequest> FakeWorkspace::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

int FakeWorkspace::frontmostReadings() const {
  std::lock_guard lock(mutex_);
  return frontmostReadings_;
}

std::optional<RunningApplication> FakeWorkspace::frontmostApplication() {
  std::lock_guard lock(mutex_);
  ++frontmostReadings_;
  applyDueFrontmostLocked();
  if (!frontmostPid_) return std::nullopt;
  // A stored record is used only while it matches the frontmost pid.
  if (frontmostApp_ && frontmostApp_->pid == *frontmostPid_) {
    RunningApplication app = *frontmostApp_;
    app.isActive = true;
    return app;
  }
  for (const auto& app : running_) {
    if (app.pid == *frontmostPid_) {
      RunningApplication copy = app;
      copy.isActive = true;
      return copy;
    }
  }
  // A frontmost pid missing from the running list reads as no frontmost application.
  return std::nullopt;
}

std::vector<RunningApplication> FakeWorkspace::runningApplications() {
  std::lock_guard lock(mutex_);
  std::vector<RunningApplication> out = running_;
  // Marks the frontmost application active without clearing isActive flags already set in the
  // running list.
  for (auto& app : out) app.isActive = app.isActive || (frontmostPid_ && app.pid == *frontmostPid_);
  return out;
}

bool FakeWorkspace::activate(int32_t pid) {
  std::lock_guard lock(mutex_);
  // Every attempt is logged, including rejected ones.
  activations_.push_back(pid);
  const bool known = std::any_of(running_.begin(), running_.end(), [&](const auto& a) { return a.pid == pid; });
  if (!known || !activationAccepted_) return false;
  if (activationTakesEffect_ && activationDelay_ > 0) {
    // With delay d the change appears on the (d + 1)-th reading, as with
    // setFrontmostAfterReadings(d, pid).
    pendingFrontmost_.push_back({frontmostReadings_ + activationDelay_ + 1, pid});
  } else if (activationTakesEffect_) {
    frontmostPid_ = pid;
    frontmostApp_.reset();
  }
  // With activationTakesEffect false this still reports success, but the frontmost process stays
  // as it was.
  return true;
}

int FakeWorkspace::installedReadings() const {
  std::lock_guard lock(mutex_);
  return installedReadings_;
}

std::vector<InstalledApplication> FakeWorkspace::installedApplications() {
  std::lock_guard lock(mutex_);
  ++installedReadings_;
  return installed_;
}

std::optional<InstalledApplication> FakeWorkspace::installedByIdLocked(std::string_view id) const {
  return xdg::findByIdentifier(installed_, id);
}

std::optional<std::string> FakeWorkspace::urlForApplication(std::string_view bundleIdentifier) {
  std::lock_guard lock(mutex_);
  if (auto app = installedByIdLocked(bundleIdentifier)) return app->path;
  return std::nullopt;
}

LaunchResult FakeWorkspace::launch(LaunchRequest request) {
  std::function<LaunchResult(const LaunchRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Logged before the handler runs. The handler is called outside the lock, so it may call back
    // into the workspace.
    launches_.push_back(request);
    handler = launchHandler_;
  }
  if (handler) return handler(request);
  std::lock_guard lock(mutex_);
  bool found = false;
  switch (request.kind) {
    case LaunchKind::bundleIdentifier: found = installedByIdLocked(request.text).has_value(); break;
    case LaunchKind::url:
      // A URL matches only an exactly equal path.
      found = std::any_of(installed_.begin(), installed_.end(), [&](const auto& a) { return a.path == request.text; });
      break;
    case LaunchKind::name: found = xdg::findByAppName(installed_, request.text).has_value(); break;
  }
  LaunchResult result;
  if (found) {
    result.started = true;
    // Only successful default launches use up a process ID.
    result.pid = nextPid_++;
  } else {
    result.explanation = "no application " + request.text;
  }
  return result;
}

LaunchResult FakeWorkspace::openApplication(const std::string& url) { return launch({LaunchKind::url, url}); }

LaunchResult FakeWorkspace::launchApplication(std::string_view bundleIdentifier) {
  return launch({LaunchKind::bundleIdentifier, std::string(bundleIdentifier)});
}

LaunchResult FakeWorkspace::launchApplicationNamed(std::string_view name) {
  return launch({LaunchKind::name, std::string(name)});
}

std::optional<std::string> FakeWorkspace::ownBundleIdentifier() {
  std::lock_guard lock(mutex_);
  return own_;
}

}  // namespace kestrune::platform
