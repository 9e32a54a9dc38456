#include "execution/app_launch_resolver.h"

#include <unordered_set>

#include "execution/app_bundle_index.h"
#include "execution/app_runtime_identity.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {

namespace app_launch_texts {
inline constexpr std::string_view labelPrefix = "open: ";
inline constexpr std::string_view failedJoiner = " failed: ";
inline constexpr std::string_view allFailedLead = "Failed to launch after ";
inline constexpr std::string_view allFailedMiddle = " attempts: ";
inline constexpr std::string_view noFailureText = "unknown";
static_assert(labelPrefix.size() == 6);
static_assert(failedJoiner.size() == 9);
static_assert(allFailedLead.size() == 23);
static_assert(allFailedMiddle.size() == 11);
static_assert(noFailureText.size() == 7);
}  // namespace app_launch_texts

namespace {

using Attempt = AppLaunchResolver::LaunchAttempt;

// What a launcher program's failed run would have reported: first the failure with its
// explanation, then the process error carrying the resulting message.
[[noreturn]] void failAttempt(const std::string& label, const std::string& explanation, const Logger& log) {
  log.error(label + std::string(app_launch_texts::failedJoiner) + explanation);
  const std::string message = label + std::string(app_launch_texts::failedJoiner) + explanation;
  log.error(label + " process error: " + message);
  throw AppLaunchFailure(message);
}

void runAttempt(const platform::LaunchResult& result, const std::string& text, const Logger& log) {
  if (result.started) return;
  failAttempt(std::string(app_launch_texts::labelPrefix) + text, result.explanation, log);
}

}  // namespace

std::optional<std::string> AppLaunchResolver::matchRunningApp(std::string_view name) {
  const std::string key = text::lowercased(text::trimWhitespaceAndNewlines(name));
  if (key.empty()) return std::nullopt;
  std::vector<platform::RunningApplication> regular;
  for (auto& app : workspace_.runningApplications()) {
    if (app.activationPolicy == platform::ActivationPolicy::regular) regular.push_back(std::move(app));
  }
  return runningAppBundleByName(regular, key);
}

std::vector<Attempt> AppLaunchResolver::resolve(std::string_view applicationName, std::string_view bundleIdentifier) {
  std::vector<Attempt> attempts;
  std::unordered_set<Attempt> seen;
  auto add = [&](Attempt attempt) {
    if (seen.insert(attempt).second) attempts.push_back(std::move(attempt));
  };
  const std::string target = text::trimWhitespaceAndNewlines(applicationName);
  const std::string bundle = text::trimWhitespaceAndNewlines(bundleIdentifier);
  if (!bundle.empty()) add({Attempt::Kind::byBundleIdentifier, bundle});
  if (target.empty()) return attempts;
  if (auto running = matchRunningApp(target); running && !running->empty())
    add({Attempt::Kind::byBundleIdentifier, *running});
  if (auto installed = index_.lookup(target); installed && !installed->empty())
    add({Attempt::Kind::byBundleIdentifier, *installed});
  add({Attempt::Kind::byName, target});
  return attempts;
}

void runProcessB(platform::Workspace& workspace, const std::string& bundleIdentifier, const Logger& log) {
  runAttempt(workspace.launchApplication(bundleIdentifier), bundleIdentifier, log);
}

void runProcessA(platform::Workspace& workspace, const std::string& applicationName, const Logger& log) {
  runAttempt(workspace.launchApplicationNamed(applicationName), applicationName, log);
}

void runLaunchAttempts(platform::Workspace& workspace, const std::vector<Attempt>& attempts, std::stop_token stop,
                       const Logger& log) {
  std::vector<std::string> failures;
  for (const auto& attempt : attempts) {
    if (stop.stop_requested()) break;
    try {
      if (attempt.kind == Attempt::Kind::byBundleIdentifier) {
        runProcessB(workspace, attempt.text, log);
      } else {
        runProcessA(workspace, attempt.text, log);
      }
      return;
    } catch (const AppLaunchFailure& failure) {
      failures.emplace_back(failure.what());
    }
  }
  std::string message(app_launch_texts::allFailedLead);
  message += numbers::integerText(static_cast<unsigned long long>(attempts.size()));
  message += app_launch_texts::allFailedMiddle;
  message += failures.empty() ? std::string(app_launch_texts::noFailureText) : failures.back();
  throw AppLaunchFailure(message);
}

}  // namespace kestrune
