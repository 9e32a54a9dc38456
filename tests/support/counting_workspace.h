#pragma once

// A workspace that passes every call on to another one and counts the requests that change the
// desktop (launches, opens, activations), so a test can tell how often an application was started.

#include <atomic>

#include "platform/workspace.h"

namespace kestrune::testing {

class CountingWorkspace final : public platform::Workspace {
 public:
  explicit CountingWorkspace(platform::Workspace& inner) : inner_(inner) {}

  int launches() const { return launches_.load(); }
  int activations() const { return activations_.load(); }

  std::optional<platform::RunningApplication> frontmostApplication() override { return inner_.frontmostApplication(); }
  std::vector<platform::RunningApplication> runningApplications() override { return inner_.runningApplications(); }
  bool activate(int32_t pid) override {
    ++activations_;
    return inner_.activate(pid);
  }
  std::vector<platform::InstalledApplication> installedApplications() override {
    return inner_.installedApplications();
  }
  std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) override {
    return inner_.urlForApplication(bundleIdentifier);
  }
  platform::LaunchResult openApplication(const std::string& url) override {
    ++launches_;
    return inner_.openApplication(url);
  }
  platform::LaunchResult launchApplication(std::string_view bundleIdentifier) override {
    ++launches_;
    return inner_.launchApplication(bundleIdentifier);
  }
  platform::LaunchResult launchApplicationNamed(std::string_view name) override {
    ++launches_;
    return inner_.launchApplicationNamed(name);
  }
  std::optional<std::string> ownBundleIdentifier() override { return inner_.ownBundleIdentifier(); }

 private:
  platform::Workspace& inner_;
  std::atomic<int> launches_{0};
  std::atomic<int> activations_{0};
};

}  // namespace kestrune::testing
