/*
 * Brings a step's application to the front through the workspace and reports how it went. The
 * target is first made canonical and resolved against the running applications and the bundle
 * index, with the frontmost application as the fallback when nothing is named. A target already in
 * front is accepted as it is; a running one is asked to activate; and a launch is tried only when
 * nothing was found running or the activation request was refused. After each activation or launch
 * a bounded wait polls for the target, and a fresh look at the frontmost application decides the
 * result. Successes are written to the dispatch diagnostics under a bundle key; failures go to the
 * log writer with their cause.
 */
#include "orchestrator/target_activation.h"

#include <exception>

#include "execution/app_bundle_index.h"
#include "execution/app_launcher.h"
#include "execution/dispatch_diagnostics.h"
#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/application_targeting_texts.h"

namespace kestrune {

namespace {

namespace texts = targeting_texts;
using Target = AppTargetResolver::Target;

// A missing identity is written as the dash text, so before/after pairs in the diagnostics always
// have both sides filled.
std::string identityText(const std::optional<platform::AppRuntimeIdentity>& identity) {
  return identity ? joinWithBar(*identity) : std::string(texts::dash);
}

// Two overloads reduce a resolved target and a runtime identity to the same name and bundle pair,
// so both can be compared through isSameApp and shown through displayText.
AppLockTarget lockTargetOf(const Target& target) { return {target.name, target.bundleID}; }
AppLockTarget lockTargetOf(const AppRuntimeIdentity& identity) { return {identity.name, identity.bundleID}; }

// duration_cast truncates, so 1500 microseconds prints as "1"; the limits default to whole
// seconds, giving "1000" and "5000".
std::string millisecondsText(Duration d) {
  return numbers::integerText(static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

// Example: name "Files", no bundle identifier, pid 42 gives "Files|-", then texts::pidLabel, then
// "42".
std::string joinWithBar(const AppRuntimeIdentity& identity) {
  std::string out = identity.name;
  out += '|';
  out += identity.bundleID ? *identity.bundleID : std::string(texts::dash);
  out += texts::pidLabel;
  out += numbers::integerText(static_cast<long long>(identity.pid));
  return out;
}

platform::LaunchResult openApplicationWithConfiguration(platform::Workspace& workspace, const std::string& url) {
  // There is no activation option to pass on X11: a newly mapped window of a started application
  // takes the focus, and the caller waits until it has.
  return workspace.openApplication(url);
}

// A null diagnostics book, clock or sleeper falls back to the process-wide instance; the
// references are bound once, so the fallbacks must live as long as this object.
TargetActivation::TargetActivation(Services services)
    : workspace_(services.workspace),
      index_(services.index),
      launcher_(services.launcher),
      diagnostics_(services.diagnostics != nullptr ? *services.diagnostics : DispatchDiagnostics::shared()),
      clock_(services.clock != nullptr ? *services.clock : Clock::system()),
      sleeper_(services.sleeper != nullptr ? *services.sleeper : Sleeper::real()),
      log_(std::move(services.log)),
      limits_(services.limits) {}

// The after state is read at recording time. A change is reported only when the caller claims one
// and the frontmost identity text really differs from the one read before.
void TargetActivation::record(const std::string& key, std::string_view outcome, const std::string& before,
                              bool changed) {
  const std::string after = identityText(AppRuntimeIdentity::frontmost(workspace_));
  diagnostics_.recordEnsure(key, std::string(outcome), before, after, changed && before != after, std::nullopt);
}

void TargetActivation::logCause(std::string_view tag, const Target& target, std::string_view cause) {
  if (!log_) return;
  log_(LogChannel::e, "[" + timestampString(clock_.now()) + "] " + std::string(tag) +
                          " target=" + displayText(lockTargetOf(target)) + " cause=" + std::string(cause));
}

std::optional<platform::RunningApplication> TargetActivation::waitForFront(const platform::FrontmostTarget& target,
                                                                           Duration limit, std::stop_token stop) {
  return platform::waitUntilFrontmost(workspace_, target, limit, stop, sleeper_, clock_);
}

bool TargetActivation::ensureTargetApplicationActive(std::string_view appName, std::string_view bundleID,
                                                     std::stop_token stop) {
  // Canonicalization runs before resolution so that name and bundle spellings are normalised
  // before the workspace and index are searched.
  const Target canonical = AppTargetResolver::canonicalizeTarget(std::string(appName), std::string(bundleID));
  Target working = AppTargetResolver::resolveTarget(workspace_, index_, canonical.name, canonical.bundleID);
  // With neither a name nor a bundle resolved, the frontmost application becomes the target, so
  // the call then only confirms that it is still in front.
  if (!working.name && !working.bundleID) {
    const auto front = AppRuntimeIdentity::frontmost(workspace_);
    if (!front) {
      logFailure(working, "no application named and none frontmost");
      return false;
    }
    working = {front->name, front->bundleID};
  }

  // The key prefers the resolved bundle identifier; otherwise the caller's bundle text is used,
  // and if that is empty too, the key is the bare prefix.
  const std::string keyBundle = working.bundleID
                                    ? text::lowercased(text::trimWhitespaceAndNewlines(*working.bundleID))
                                    : text::lowercased(text::trimWhitespaceAndNewlines(bundleID));
  const std::string key = std::string(DispatchDiagnostics::bundleKeyPrefix) + keyBundle;
  const std::string before = identityText(AppRuntimeIdentity::frontmost(workspace_));
  const AppLockTarget workingTarget = lockTargetOf(working);

  // The frontmost application is read anew on every call, because activation and launch change it
  // between checks.
  auto frontIsTarget = [&] {
    const auto front = AppRuntimeIdentity::frontmost(workspace_);
    return front && isSameApp(workspace_, index_, lockTargetOf(*front), workingTarget);
  };
  // The stop is checked before every desktop-changing action and after every wait, and each
  // stopped exit is logged with the step it prevented.
  auto stopped = [&](std::string_view step) {
    if (!stop.stop_requested()) return false;
    logFailure(working, "run stopped before " + std::string(step));
    return true;
  };

  if (frontIsTarget()) {
    record(key, texts::outcomeAlreadyFrontmost, before, false);
    return true;
  }

  // The resolved target is canonicalized again, since resolution can yield a name or bundle that
  // is not yet in canonical form.
  const Target again = AppTargetResolver::canonicalizeTarget(working.name, working.bundleID);
  if (const auto running = AppTargetResolver::findRunningApp(workspace_, again.name, again.bundleID)) {
    if (stopped("activation")) return false;
    if (workspace_.activate(running->pid)) {
      // The wait's result only chooses the failure wording; success is decided by frontIsTarget,
      // which also accepts the target when another process of the same application came forward.
      const auto reached = waitForFront({running->pid, running->bundleIdentifier, running->localizedName},
                                        limits_.activation, stop);
      if (stopped("the activation took effect")) return false;
      if (frontIsTarget()) {
        record(key, texts::outcomeActivated, before, true);
        return true;
      }
      // The application runs: starting it again would open a second instance or window.
      logFailure(working, std::string(reached ? "activated pid " : "activation of pid ") +
                              numbers::integerText(static_cast<long long>(running->pid)) +
                              (reached ? " came forward as another application"
                                       : " not frontmost within " + millisecondsText(limits_.activation) + " ms") +
                              "; not launched again");
      return false;
    }
    // Only a refused activation request falls through to the launch code; an accepted request that
    // never brought the target forward has already returned false.
    logCause("ENSURE_TARGET_FALLBACK", working,
             "activation request for pid " + numbers::integerText(static_cast<long long>(running->pid)) +
                 " refused; launching");
  }

  const std::string name = working.name.value_or("");
  const std::string bundle = working.bundleID.value_or("");
  bool launched = false;
  // A name takes precedence over the bundle: the launcher is given both, while the desktop-file
  // route is used only when no name is known.
  if (!name.empty()) {
    if (stopped("launch")) return false;
    try {
      launcher_.launch(name, bundle, stop);
    } catch (const std::exception& failure) {
      // A launcher exception ends the call with false and is never rethrown, so callers see only
      // the boolean.
      logFailure(working, std::string("launch failed: ") + failure.what());
      return false;
    }
    launched = true;
  } else if (!bundle.empty()) {
    const auto url = workspace_.urlForApplication(bundle);
    if (!url) {
      logFailure(working, "no installed application has this bundle identifier");
      return false;
    }
    if (stopped("launch")) return false;
    const platform::LaunchResult opened = openApplicationWithConfiguration(workspace_, *url);
    if (!opened.started) {
      logFailure(working, "open failed: " + opened.explanation);
      return false;
    }
    launched = true;
  }

  if (launched) {
    // The wait's result is ignored here; the frontIsTarget check below reads the front again and
    // decides.
    waitForFront(platform::FrontmostTarget::application(working.name, working.bundleID), limits_.launch, stop);
    if (stopped("the launched application came forward")) return false;
  }
  if (frontIsTarget()) {
    record(key, texts::outcomeLaunched, before, true);
    return true;
  }
  // Reaching this line with nothing launched means the target was neither running nor had a name
  // or bundle to start.
  logFailure(working, launched ? "launched but not frontmost within " + millisecondsText(limits_.launch) + " ms"
                               : std::string("nothing to launch"));
  return false;
}

bool TargetActivation::prepareTypingTarget(const std::map<std::string, std::string>& parameters, std::stop_token stop) {
  // Only the app key gives the name here, while the step's receipt texts also accept targetApp and
  // fall back to the step text; a typing step named only by targetApp is resolved by its bundle
  // or, failing that, the frontmost application.
  const auto nameIt = parameters.find(std::string(keys::app));
  const std::string name = text::trimWhitespaceAndNewlines(nameIt != parameters.end() ? nameIt->second : std::string());
  const std::string bundle = text::trimWhitespaceAndNewlines(
      firstPresentParameter(parameters, keys::bundleID, keys::bundleIdentifier).value_or(""));
  return ensureTargetApplicationActive(name, bundle, stop);
}

// The name is kept exactly as reported, without trimming; only the bundle identifier is
// normalised, and an identifier that trims to empty becomes the dash.
std::pair<std::string, std::string> TargetActivation::frontmostApplicationName() {
  const auto front = workspace_.frontmostApplication();
  if (!front) return {std::string(texts::dash), std::string(texts::dash)};
  std::string name = front->localizedName ? *front->localizedName : std::string(texts::dash);
  std::string bundle =
      front->bundleIdentifier ? text::lowercased(text::trimWhitespaceAndNewlines(*front->bundleIdentifier)) : "";
  if (bundle.empty()) bundle = texts::dash;
  return {std::move(name), std::move(bundle)};
}

}  // namespace kestrune
