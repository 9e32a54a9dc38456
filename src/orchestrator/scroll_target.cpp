/*
 * Works out which application a plan step acts on and keeps a batch's active target up to date.
 * nonGenericAppName filters the step's text. resolveStepTargetApp combines that text with the app
 * and bundle parameters and resolves them through AppTargetResolver. resolveScrollTargetApp
 * resolves a launch further, to the launched application, before comparing the candidate with the
 * current target.
 */
#include "orchestrator/scroll_target.h"

#include <algorithm>

#include "execution/app_bundle_index.h"
#include "execution/app_target_resolver.h"
#include "foundation/action_vocabulary.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/application_targeting_texts.h"
#include "platform/workspace.h"

namespace kestrune {

std::optional<std::string> nonGenericAppName(std::string_view text) {
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = text::lowercased(trimmed);
  const auto& generic = targeting_texts::genericAppNames;
  if (std::find(generic.begin(), generic.end(), lowered) != generic.end()) return std::nullopt;
  return trimmed;
}

std::optional<AppLockTarget> resolveStepTargetApp(platform::Workspace& workspace, AppBundleIndex& index,
                                                  const ActionStep& step) {
  const auto bundle = normalizedComponent(firstPresentParameter(step.parameters, keys::bundleID, keys::bundleIdentifier));
  const auto parameterName = normalizedComponent(firstPresentParameter(step.parameters, keys::app, keys::targetApp));
  const auto textName = nonGenericAppName(step.text);

  const bool launch = ActionType::fromRawValue(step.actionType).kind() == ActionType::Kind::launchApp;
  // Only a launch prefers its text; a blank or generic text falls back to the app parameter.
  const std::optional<std::string> name = launch && textName ? textName : parameterName;
  if (!name && !bundle) return std::nullopt;

  const auto resolved = AppTargetResolver::resolveTarget(workspace, index, name, bundle);
  // A resolution with neither a name nor a bundle is treated like a step that names nothing.
  if (!resolved.name && !resolved.bundleID) return std::nullopt;
  return AppLockTarget{resolved.name, resolved.bundleID};
}

bool resolveScrollTargetApp(platform::Workspace& workspace, AppBundleIndex& index, const ActionStep& step,
                            std::optional<AppLockTarget>& activeTarget) {
  const auto resolved = resolveStepTargetApp(workspace, index, step);
  if (!resolved) return false;

  AppLockTarget candidate = *resolved;
  if (ActionType::fromRawValue(step.actionType).kind() == ActionType::Kind::launchApp) {
    const auto launched = AppTargetResolver::resolveThunk(workspace, index, resolved->appName, resolved->bundleID);
    candidate = {launched.name, launched.bundleID};
  }

  // When isSameApp matches the existing target to the candidate, the target is kept as first
  // resolved and the caller gets false.
  if (activeTarget && isSameApp(workspace, index, *activeTarget, candidate)) return false;
  activeTarget = std::move(candidate);
  return true;
}

}  // namespace kestrune
