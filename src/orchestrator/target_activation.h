#pragma once

// Bringing a step's application to the front before the step acts on it: accepted when it is
// already frontmost, activated when it runs, launched otherwise. Window managers act after the
// request, so every activation and launch is followed by a bounded wait until the application is
// frontmost. An application that was found running and asked to come forward is never launched a
// second time. Every success is written to the dispatch diagnostics; every failure's cause goes
// to the diagnostic lines.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "backend/backend_diagnostics.h"
#include "execution/app_target_resolver.h"
#include "foundation/clock.h"
#include "platform/workspace.h"

namespace kestrune {

class AppBundleIndex;
class AppLauncher;
class DispatchDiagnostics;

// The identity as one line: "name|bundle pid=123", "-" for a missing bundle identifier.
std::string joinWithBar(const AppRuntimeIdentity& identity);

// Starts the application of a desktop file, which the window manager then brings forward.
platform::LaunchResult openApplicationWithConfiguration(platform::Workspace& workspace, const std::string& url);

class TargetActivation {
 public:
  // How long an application may take to become frontmost. A cold start of a large application
  // takes seconds; an activation request is honoured within a few frames.
  struct Limits {
    Duration activation = std::chrono::seconds(1);
    Duration launch = std::chrono::seconds(5);
  };

  struct Services {
    platform::Workspace& workspace;
    AppBundleIndex& index;
    AppLauncher& launcher;                       // the executor's launcher
    DispatchDiagnostics* diagnostics = nullptr;  // none: the process-wide book
    const Clock* clock = nullptr;                // none: the real clock
    Sleeper* sleeper = nullptr;                  // none: real pauses
    DiagnosticWriter log = directDiagnostics();
    Limits limits{};
  };

  explicit TargetActivation(Services services);

  // Makes the named application frontmost (an empty text counts as absent; with neither, the
  // frontmost application is the target). True when, at its last reading, the frontmost
  // application was the target. A stop request ends waits and prevents every further activation
  // and launch; the call then answers false.
  bool ensureTargetApplicationActive(std::string_view appName, std::string_view bundleID, std::stop_token stop = {});

  // The target of a typeText step from its parameters, made frontmost.
  bool prepareTypingTarget(const std::map<std::string, std::string>& parameters, std::stop_token stop = {});

  // (name, bundle identifier) of the frontmost application: the name as reported, the identifier
  // trimmed and lower-cased; "-" for what is missing.
  std::pair<std::string, std::string> frontmostApplicationName();

 private:
  void record(const std::string& key, std::string_view outcome, const std::string& before, bool changed);
  // A diagnostic line naming the target and why it did not come forward (tag ENSURE_TARGET_FAILED),
  // or why a fallback is taken (ENSURE_TARGET_FALLBACK).
  void logCause(std::string_view tag, const AppTargetResolver::Target& target, std::string_view cause);
  void logFailure(const AppTargetResolver::Target& target, std::string_view cause) {
    logCause("ENSURE_TARGET_FAILED", target, cause);
  }
  std::optional<platform::RunningApplication> waitForFront(const platform::FrontmostTarget& target, Duration limit,
                                                           std::stop_token stop);

  platform::Workspace& workspace_;
  AppBundleIndex& index_;
  AppLauncher& launcher_;
  DispatchDiagnostics& diagnostics_;
  const Clock& clock_;
  Sleeper& sleeper_;
  DiagnosticWriter log_;
  Limits limits_;
};

}  // namespace kestrune
