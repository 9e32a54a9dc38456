/*
 * Decides which application a free-text target means, by scoring regular running applications
 * against a name and bundle identifier, then falling back to known identifiers, the bundle index
 * and the frontmost application. canonicalizeTarget normalises the input first. findRunningApp
 * scores each candidate with matchScore and keeps the best when it reaches kMatchThreshold.
 * resolveTarget and resolveWithFrontmostFallback layer the fallbacks on top of it, and
 * runningAppBundleByName serves plain name matching for the index and the launch resolver.
 */
#include "execution/app_target_resolver.h"

#include "execution/app_bundle_index.h"
#include "foundation/text.h"

namespace kestrune {

namespace {

using platform::ActivationPolicy;
using platform::RunningApplication;
using Target = AppTargetResolver::Target;

// Lower-cased normal form, the empty text standing for absent.
std::string folded(const std::optional<std::string>& text) {
  return text ? text::lowercased(text::trimWhitespaceAndNewlines(*text)) : std::string();
}

bool contains(const std::string& haystack, const std::string& needle) {
  // An empty needle never matches, so a missing name or identifier earns no containment points.
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

std::vector<RunningApplication> regularApplications(platform::Workspace& workspace) {
  std::vector<RunningApplication> out;
  for (auto& app : workspace.runningApplications()) {
    if (app.activationPolicy == ActivationPolicy::regular) out.push_back(std::move(app));
  }
  return out;
}

std::optional<std::string> lowered(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return text::lowercased(*text);
}

// (trimmed name or absent, normalised lower-cased bundle identifier) of a running application.
Target targetOf(const RunningApplication& app) {
  // The name keeps its case while the identifier is lower-cased, like the other results of
  // resolveTarget.
  return {normalizedText(app.localizedName), lowered(normalizedText(app.bundleIdentifier))};
}

}  // namespace

std::optional<std::string> normalizedText(std::string_view text) {
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> normalizedText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return normalizedText(std::string_view(*text));
}

bool AppTargetResolver::looksLikeBundleIdentifier(std::string_view text) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  // Both tests run on the trimmed text, so " org.app " qualifies while "Version 2.0" does not,
  // because of its space.
  return trimmed.find('.') != std::string::npos && trimmed.find(' ') == std::string::npos;
}

Target AppTargetResolver::canonicalizeTarget(const std::optional<std::string>& name,
                                             const std::optional<std::string>& bundleID) {
  auto n = normalizedText(name);
  auto b = normalizedText(bundleID);
  // Only a lone name moves: name "org.example.Editor" with no identifier gives {absent,
  // "org.example.Editor"}, while a name given beside an identifier stays a name.
  if (!b && n && looksLikeBundleIdentifier(*n)) return {std::nullopt, n};
  return {n, b};
}

int AppTargetResolver::matchScore(const RunningApplication& app, const std::optional<std::string>& name,
                                  const std::optional<std::string>& bundleID, std::optional<int32_t> frontmostPid) {
  const std::string appBundle = folded(app.bundleIdentifier);
  const std::string appName = folded(app.localizedName);
  const std::string wantBundle = folded(bundleID);
  const std::string wantName = folded(name);
  int score = 0;
  if (!wantBundle.empty()) {
    // Bundle points stack, since equal identifiers also contain each other: an exact match earns
    // 250 + 60 = 310, and app "org.example.editor" against wanted "editor" earns 120 + 60 = 180.
    if (appBundle == wantBundle) score += 250;
    if (!appBundle.empty() &&
        (appBundle.ends_with("." + wantBundle) || wantBundle.ends_with("." + appBundle)))
      score += 120;
    if (contains(appBundle, wantBundle) || contains(wantBundle, appBundle)) score += 60;
  }
  if (!wantName.empty()) {
    // An exact name also counts as containment, 220 + 120 = 340. Frontmost and active together add
    // only 60, below the threshold of 80, so without some text match no application is chosen.
    if (appName == wantName) score += 220;
    if (contains(appName, wantName) || contains(wantName, appName)) score += 120;
  }
  if (frontmostPid && app.pid == *frontmostPid) score += 40;
  if (app.isActive) score += 20;
  return score;
}

std::optional<RunningApplication> AppTargetResolver::findRunningApp(platform::Workspace& workspace,
                                                                    const std::optional<std::string>& name,
                                                                    const std::optional<std::string>& bundleID) {
  const Target target = canonicalizeTarget(name, bundleID);
  const auto candidates = regularApplications(workspace);
  // With no regular applications there is nothing to score.
  if (candidates.empty()) return std::nullopt;
  std::optional<int32_t> frontmostPid;
  if (auto front = workspace.frontmostApplication()) frontmostPid = front->pid;
  std::size_t best = 0;
  int bestScore = matchScore(candidates.front(), target.name, target.bundleID, frontmostPid);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const int score = matchScore(candidates[i], target.name, target.bundleID, frontmostPid);
    // Strictly greater, so among equal scores the earliest in the workspace's order wins.
    if (score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (bestScore < kMatchThreshold) return std::nullopt;
  return candidates[best];
}

bool AppTargetResolver::isKnownBundleIdentifier(platform::Workspace& workspace, std::string_view bundleID) {
  // Known means the workspace can locate the application, or some running application reports the
  // identifier, compared lower-cased.
  if (workspace.urlForApplication(bundleID)) return true;
  const std::string wanted = text::lowercased(bundleID);
  for (const auto& app : workspace.runningApplications()) {
    if (app.bundleIdentifier && text::lowercased(*app.bundleIdentifier) == wanted) return true;
  }
  return false;
}

bool AppTargetResolver::isOwnBundleIdentifier(platform::Workspace& workspace, const std::optional<std::string>& bundleID) {
  auto own = normalizedText(workspace.ownBundleIdentifier());
  auto given = normalizedText(bundleID);
  // Both must be present and non-blank, and they compare case-insensitively.
  return own && given && text::lowercased(*own) == text::lowercased(*given);
}

Target AppTargetResolver::resolveTarget(platform::Workspace& workspace, AppBundleIndex& index,
                                             const std::optional<std::string>& name,
                                             const std::optional<std::string>& bundleID) {
  const Target target = canonicalizeTarget(name, bundleID);
  // A running match replaces the caller's texts with the application's own trimmed name and
  // lower-cased identifier.
  if (auto app = findRunningApp(workspace, target.name, target.bundleID)) return targetOf(*app);
  const std::optional<std::string> bundle = lowered(normalizedText(target.bundleID));
  // A known identifier keeps the caller's name beside it even when no running application matched.
  if (bundle && isKnownBundleIdentifier(workspace, *bundle)) return {target.name, bundle};
  if (target.name) {
    if (auto app = findRunningApp(workspace, target.name, std::nullopt)) return targetOf(*app);
    // The index's answer is lower-cased; an absent or empty answer falls through to the name
    // paired with the lower-cased given identifier, if any.
    if (auto found = index.lookup(*target.name)) {
      std::string id = text::lowercased(*found);
      if (!id.empty()) return {target.name, std::move(id)};
    }
    return {target.name, bundle};
  }
  // Without a name, the result is only the lower-cased identifier, or nothing.
  return {std::nullopt, bundle};
}

Target AppTargetResolver::resolveWithFrontmostFallback(platform::Workspace& workspace, AppBundleIndex& index,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& bundleID) {
  const Target resolved = resolveTarget(workspace, index, name, bundleID);
  // The resolved target is searched again; a match supplies its identity when AppRuntimeIdentity
  // can build one from it.
  if (auto app = findRunningApp(workspace, resolved.name, resolved.bundleID)) {
    if (auto identity = AppRuntimeIdentity::from(*app)) return {identity->name, identity->bundleID};
  }
  auto front = AppRuntimeIdentity::frontmost(workspace);
  // The frontmost application stands in only when no identity came from a match, and never when it
  // is this program, in which case the resolved target is kept.
  if (!front || isOwnBundleIdentifier(workspace, front->bundleID)) return resolved;
  return {front->name, front->bundleID};
}

Target AppTargetResolver::resolveThunk(platform::Workspace& workspace, AppBundleIndex& index,
                                       const std::optional<std::string>& name,
                                       const std::optional<std::string>& bundleID) {
  return resolveWithFrontmostFallback(workspace, index, name, bundleID);
}

std::optional<std::string> runningAppBundleByName(const std::vector<RunningApplication>& candidates,
                                                  std::string_view key) {
  if (key.empty()) return std::nullopt;
  const std::string wanted(key);
  for (const auto& app : candidates) {
    if (folded(app.localizedName) == wanted) {
      if (app.bundleIdentifier) return app.bundleIdentifier;
      break;  // the first exact name decides; without an identifier, containment does
    }
  }
  const RunningApplication* only = nullptr;
  int matches = 0;
  for (const auto& app : candidates) {
    const std::string appName = folded(app.localizedName);
    if (appName.empty()) continue;
    if (contains(appName, wanted) || contains(wanted, appName)) {
      ++matches;
      only = &app;
    }
  }
  // Several containing names are ambiguous and give nothing: key "term" against "Terminal" and
  // "Terminator" matches twice. A single match may still lack an identifier, giving absent.
  if (matches != 1) return std::nullopt;
  return only->bundleIdentifier;
}

}  // namespace kestrune
