/*
 * Works out which application a step acts in, compares it with the application the run is locked
 * to, and says which application the lock names once the step has run. `checkAppLock` filters by
 * action kind, reads the target with `appLockTarget`, resolves it through `AppTargetResolver` and
 * builds a note. Every branch returns the lock state it was given and `blocked` false, so the
 * result only ever adds a note. `refreshAppLock` runs after the step and swaps the lock for the
 * freshly resolved target, keeping the old one when nothing resolves. `isSameApp` resolves both
 * targets again for each comparison.
 */
#include "orchestrator/application_lock.h"

#include "execution/app_bundle_index.h"
#include "execution/app_target_resolver.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/application_targeting_texts.h"
#include "platform/workspace.h"

namespace kestrune {

namespace {

namespace texts = targeting_texts;

// Normalizes, then lower-cases the text: " Safari " becomes "safari", and a blank or absent text
// stays absent.
std::optional<std::string> loweredComponent(const std::optional<std::string>& text) {
  auto component = normalizedComponent(text);
  if (!component) return std::nullopt;
  return text::lowercased(*component);
}

// Trims both resolved parts, so a blank resolved name or bundle identifier becomes absent rather
// than empty.
AppLockTarget targetFrom(const AppTargetResolver::Target& resolved) {
  return {normalizedComponent(resolved.name), normalizedComponent(resolved.bundleID)};
}

// Normalized parts are never empty strings, so this means the target names nothing at all.
bool isEmpty(const AppLockTarget& target) { return !target.appName && !target.bundleID; }

}  // namespace

// For example, "  Finder\n" gives "Finder", while "   " gives absent.
std::optional<std::string> normalizedComponent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = text::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// An empty part is skipped like an absent one, so the name is shown when the bundle identifier is
// empty.
std::string displayText(const AppLockTarget& target) {
  if (target.bundleID && !target.bundleID->empty()) return *target.bundleID;
  if (target.appName && !target.appName->empty()) return *target.appName;
  return std::string(texts::dash);
}

std::string shortLabelOrDash(const std::optional<AppLockTarget>& target) {
  return target ? displayText(*target) : std::string(texts::noTargetLabel);
}

// Keys are matched exactly. If `bundleID` is present as "", the result is "", which
// `normalizedComponent` then makes absent, and the alternative key is never read.
std::optional<std::string> firstPresentParameter(const std::map<std::string, std::string>& parameters,
                                                 std::string_view key, std::string_view alternative) {
  if (auto it = parameters.find(std::string(key)); it != parameters.end()) return it->second;
  if (auto it = parameters.find(std::string(alternative)); it != parameters.end()) return it->second;
  return std::nullopt;
}

bool isLockedActionKind(const ActionType& type) {
  switch (type.kind()) {
    case ActionType::Kind::launchApp:
    case ActionType::Kind::typeText:
    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick:
    case ActionType::Kind::mouseDragAndDrop:
    case ActionType::Kind::scrollUpDown: return true;
    default: return false;
  }
}

std::optional<AppLockTarget> appLockTarget(const ActionStep& step, const ActionType& type) {
  const auto& parameters = step.parameters;
  // Only a value that equals the flag word after trimming and lower-casing removes the step from
  // the lock. Any other value, such as "false", leaves the step checked.
  if (auto flag = parameters.find(std::string(keys::normalizedCoordinates)); flag != parameters.end()) {
    if (text::lowercased(text::trimWhitespaceAndNewlines(flag->second)) == keys::normalizedFlagWord) return std::nullopt;
  }
  auto bundle = normalizedComponent(firstPresentParameter(parameters, keys::bundleID, keys::bundleIdentifier));
  auto name = normalizedComponent(firstPresentParameter(parameters, keys::app, keys::targetApp));
  // The step text is used only for launchApp, where it stands for the application name.
  auto stepText = normalizedComponent(step.text);

  AppLockTarget target;
  switch (type.kind()) {
    case ActionType::Kind::launchApp: target = {std::move(stepText), std::move(bundle)}; break;
    case ActionType::Kind::typeText:
    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick:
    case ActionType::Kind::mouseDragAndDrop:
    case ActionType::Kind::scrollUpDown: target = {std::move(name), std::move(bundle)}; break;
    default: return std::nullopt;
  }
  // For example, a click with neither an app nor a bundle parameter names nothing, and gets the
  // no-target note.
  if (isEmpty(target)) return std::nullopt;
  return target;
}

bool isSameApp(platform::Workspace& workspace, AppBundleIndex& index, const AppLockTarget& first,
               const AppLockTarget& second) {
  // Each target is resolved independently against the live workspace, and the bundle identifiers
  // are lower-cased, so a difference in case alone still counts as the same application.
  const auto firstResolved = loweredComponent(
      AppTargetResolver::resolveTarget(workspace, index, first.appName, first.bundleID).bundleID);
  const auto secondResolved = loweredComponent(
      AppTargetResolver::resolveTarget(workspace, index, second.appName, second.bundleID).bundleID);
  if (firstResolved && secondResolved) return *firstResolved == *secondResolved;
  // Identifiers that did not resolve say nothing reliable; only the names the targets carry do.
  const auto firstName = loweredComponent(first.appName);
  const auto secondName = loweredComponent(second.appName);
  // When both targets lack a name and at least one bundle identifier did not resolve, the targets
  // count as different.
  return firstName && secondName && *firstName == *secondName;
}

AppLockCheckResult ApplicationLock::checkAppLock(const ActionStep& step, const AppExecutionLockState& lockState) {
  const ActionType type = ActionType::fromRawValue(step.actionType);
  // Steps outside the locked kinds get no note at all.
  if (!isLockedActionKind(type)) return {lockState, std::nullopt, false};

  const auto target = appLockTarget(step, type);
  if (!target) return {lockState, std::string(texts::lockNoTarget), false};

  // The resolved target, not the raw step parameters, is both shown in the notes and compared with
  // the lock.
  const AppLockTarget resolved =
      targetFrom(AppTargetResolver::resolveTarget(workspace_, index_, target->appName, target->bundleID));

  // There is no lock yet, so nothing is compared; the note names the application that will become
  // the lock.
  if (!lockState.target) {
    return {lockState, std::string(texts::lockNoLockLead) + displayText(resolved) + std::string(texts::lockNoLockTail),
            false};
  }
  const AppLockTarget& locked = *lockState.target;

  // A non-launch step whose target resolved to nothing gets the unresolved note, naming "-", only
  // when `findRunningApp` with neither name nor bundle finds nothing. Otherwise the step falls
  // through to the sameness test.
  if (type.kind() != ActionType::Kind::launchApp && isEmpty(resolved)) {
    if (!AppTargetResolver::findRunningApp(workspace_, std::nullopt, std::nullopt)) {
      return {lockState,
              std::string(texts::lockUnresolvedLead) + std::string(texts::dash) +
                  std::string(texts::lockUnresolvedMiddle) + displayText(locked) + std::string(texts::lockUnresolvedEnd),
              false};
    }
  }

  // The same application: no note.
  if (isSameApp(workspace_, index_, locked, resolved)) return {lockState, std::nullopt, false};
  return {lockState,
          std::string(texts::lockMismatchLead) + displayText(locked) + std::string(texts::lockMismatchJoiner) +
              displayText(resolved) + std::string(texts::lockMismatchTail),
          false};
}

std::optional<AppLockTarget> ApplicationLock::refreshAppLock(const ActionStep& step,
                                                             const std::optional<AppLockTarget>& current) {
  const ActionType type = ActionType::fromRawValue(step.actionType);
  if (!isLockedActionKind(type)) return current;
  const auto target = appLockTarget(step, type);
  if (!target) return current;
  // A launch resolves through `resolveThunk` and every other locked kind through `resolveTarget`.
  // Both results are normalized by `targetFrom`.
  const AppLockTarget answer =
      targetFrom(type.kind() == ActionType::Kind::launchApp
                     ? AppTargetResolver::resolveThunk(workspace_, index_, target->appName, target->bundleID)
                     : AppTargetResolver::resolveTarget(workspace_, index_, target->appName, target->bundleID));
  // A step that resolves to nothing leaves the lock as it was rather than clearing it.
  if (isEmpty(answer)) return current;
  return answer;
}

}  // namespace kestrune
