/*
 * Turns a launch target into an ordered, duplicate-free list of attempts and runs them through the
 * workspace until one starts. resolve gathers a given bundle identifier, the identifier of a
 * matching regular running application, the one the bundle index finds, and finally the name
 * itself. runLaunchAttempts tries each one; a failed start becomes an ExecutorError, which it
 * catches and keeps. SystemAppLauncher::launch chains the two.
 */
#include "execution/app_launch_resolver.h"

#include <unordered_set>

#include "execution/app_bundle_index.h"
#include "execution/app_target_resolver.h"
#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {


namespace {

using Attempt = AppLaunchResolver::LaunchAttempt;

// What a launcher program's failed run would have reported: first the failure with its
// explanation, then the process error carrying the resulting message.
[[noreturn]] void failAttempt(const std::string& label, const std::string& explanation, const Logger& log) {
  log.error(label + std::string(executor_texts::launchFailedJoiner) + explanation);
  const std::string message = label + std::string(executor_texts::launchFailedJoiner) + explanation;
  log.error(label + " process error: " + message);
  throw ExecutorError::executionFailed(message);
}

void runAttempt(const platform::LaunchResult& result, const std::string& text, const Logger& log) {
  // A started launch returns quietly; only a failed one is labelled with the prefix and the
  // attempted text and then thrown.
  if (result.started) return;
  failAttempt(std::string(executor_texts::launchLabelPrefix) + text, result.explanation, log);
}

}  // namespace

std::optional<std::string> AppLaunchResolver::matchRunningApp(std::string_view name) {
  const std::string key = text::lowercased(text::trimWhitespaceAndNewlines(name));
  if (key.empty()) return std::nullopt;
  std::vector<platform::RunningApplication> regular;
  // Only the activation policy filters here, so unlike the bundle index's alias a regular helper
  // or agent still counts.
  for (auto& app : workspace_.runningApplications()) {
    if (app.activationPolicy == platform::ActivationPolicy::regular) regular.push_back(std::move(app));
  }
  return runningAppBundleByName(regular, key);
}

std::vector<Attempt> AppLaunchResolver::resolve(std::string_view applicationName, std::string_view bundleIdentifier) {
  std::vector<Attempt> attempts;
  // seen drops an attempt equal in kind and text to an earlier one, keeping first-appearance
  // order; a given "org.x" that is also found running yields one attempt.
  std::unordered_set<Attempt> seen;
  auto add = [&](Attempt attempt) {
    if (seen.insert(attempt).second) attempts.push_back(std::move(attempt));
  };
  const std::string target = text::trimWhitespaceAndNewlines(applicationName);
  const std::string bundle = text::trimWhitespaceAndNewlines(bundleIdentifier);
  // An explicit identifier goes first; with an empty target it is the only attempt, and with both
  // texts empty the list is empty.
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
    // A stop request skips the remaining attempts and falls through to the all-failed error below.
    if (stop.stop_requested()) break;
    try {
      if (attempt.kind == Attempt::Kind::byBundleIdentifier) {
        runProcessB(workspace, attempt.text, log);
      } else {
        runProcessA(workspace, attempt.text, log);
      }
      return;
    } catch (const ExecutorError& failure) {
      // Only ExecutorError is caught; any other exception leaves the loop at once.
      failures.push_back(failure.message());
    }
  }
  std::string message(executor_texts::launchAllFailedLead);
  message += numbers::integerText(static_cast<unsigned long long>(attempts.size()));
  message += executor_texts::launchAllFailedMiddle;
  // With no attempts, or a stop before the first, a fixed text stands in for the last failure;
  // three failed attempts give the lead, "3", the middle and the third one's message.
  message += failures.empty() ? std::string(executor_texts::launchNoFailureText) : failures.back();
  throw ExecutorError::executionFailed(message);
}

void SystemAppLauncher::launch(const std::string& target, const std::string& bundleIdentifier, std::stop_token stop) {
  runLaunchAttempts(workspace_, resolver_.resolve(target, bundleIdentifier), stop, log_);
}

}  // namespace kestrune
