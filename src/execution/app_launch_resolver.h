#pragma once

// Turning a launchApp target into an ordered list of launch attempts (a given bundle identifier,
// the running application's, the installed one's, the name itself) and running them until one
// starts its application. Launching happens in this process (no launcher program, no shell), so
// a target can never be mistaken for an option of some other program.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/system_log.h"
#include "platform/workspace.h"

namespace kestrune {

class AppBundleIndex;

// Every attempt failed. The executor reports it as its execution failure with this message.
class AppLaunchFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AppLaunchResolver {
 public:
  struct LaunchAttempt {
    enum class Kind { byBundleIdentifier, byName };
    Kind kind;
    std::string text;  // compared exactly, case included
    bool operator==(const LaunchAttempt&) const = default;
  };

  AppLaunchResolver(platform::Workspace& workspace, AppBundleIndex& index) : workspace_(workspace), index_(index) {}

  // Both texts are trimmed here; an empty bundle identifier counts as none. At most four
  // attempts, none repeated.
  std::vector<LaunchAttempt> resolve(std::string_view applicationName, std::string_view bundleIdentifier);

  // Bundle identifier of the regular running application that the name designates.
  std::optional<std::string> matchRunningApp(std::string_view name);

 private:
  platform::Workspace& workspace_;
  AppBundleIndex& index_;
};

// Runs the attempts in order; returns at the first that starts its application. Each failure is
// logged; when none succeeds (or there are none) throws AppLaunchFailure naming the number of
// attempts and the last failure. A stop request ends the run before the next attempt.
void runLaunchAttempts(platform::Workspace& workspace, const std::vector<AppLaunchResolver::LaunchAttempt>& attempts,
                       std::stop_token stop = {}, const Logger& log = executorLogger());

// One attempt of each kind; they throw AppLaunchFailure with the attempt's failure text.
void runProcessB(platform::Workspace& workspace, const std::string& bundleIdentifier, const Logger& log = executorLogger());
void runProcessA(platform::Workspace& workspace, const std::string& applicationName, const Logger& log = executorLogger());

}  // namespace kestrune

template <>
struct std::hash<kestrune::AppLaunchResolver::LaunchAttempt> {
  std::size_t operator()(const kestrune::AppLaunchResolver::LaunchAttempt& a) const noexcept {
    return std::hash<std::string>{}(a.text) * 2 + static_cast<std::size_t>(a.kind);
  }
};
