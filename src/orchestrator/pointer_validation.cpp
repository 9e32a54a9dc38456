/*
 * Checks that a pointer step's point, and for a drag its end point too, falls on the main display,
 * returning a refusal text or nothing. validateStepPoint reads the coordinate space (screen pixels
 * from the top-left by default) and picks a path: steps with the normalized flag go to
 * flaggedCheck, other steps go to applicationCheck only while the setting is on. Both paths
 * resolve points through the coordinate resolver, compare them with the main display bounds and
 * build the same kind of off-display text. They differ in wording and in how resolver errors reach
 * the user.
 */
#include "orchestrator/pointer_validation.h"

#include <exception>
#include <string_view>

#include "execution/app_target_resolver.h"
#include "foundation/coordinate_resolver.h"
#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/outcome_texts.h"
#include "orchestrator/step_run_texts.h"
#include "orchestrator/window_services.h"
#include "platform/display.h"

namespace kestrune {
namespace {

namespace texts = step_texts;
using Parameters = std::map<std::string, std::string>;

struct PointKeys {
  std::string_view x;
  std::string_view y;
};

bool isDrag(const ActionInstruction& instruction) {
  return instruction.type.kind() == ActionType::Kind::mouseDragAndDrop;
}

PointKeys firstPointKeys(const ActionInstruction& instruction) {
  // A drag's first point is its start; every other kind uses the single point keys.
  return isDrag(instruction) ? PointKeys{keys::fromX, keys::fromY} : PointKeys{keys::pointX, keys::pointY};
}

// Reads the two values (each from its one key; blank counts as absent) and resolves them on the
// main display. Throws the resolver's error.
platform::Point resolve(const Parameters& parameters, PointKeys keys, CoordinateSpace space,
                        platform::Display& display) {
  std::optional<CoordinateResolver::AxisValue> x;
  std::optional<CoordinateResolver::AxisValue> y;
  if (auto v = CoordinateResolver::firstTrimmedValue(parameters, {std::string(keys.x)})) x.emplace(std::move(*v));
  if (auto v = CoordinateResolver::firstTrimmedValue(parameters, {std::string(keys.y)})) y.emplace(std::move(*v));
  // Only the point is kept from the resolver's answer.
  return CoordinateResolver::resolvePoint(x, y, space, display.mainDisplayID(), display).point;
}

// Minimum edges inside, maximum edges outside; an empty rectangle holds nothing.
bool contains(const platform::Rect& r, const platform::Point& p) {
  // Half-open: with bounds at x 0 and width 1440, x 1439.5 is inside and 1440 is outside.
  return r.width > 0 && r.height > 0 && p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The point is written with three decimals and the bounds as x, y, width and height with none,
// joined by the separator and framed by the caller's texts.
std::string offDisplayText(std::string_view opening, const platform::Point& p, std::string_view between,
                           std::string_view intoBounds, const platform::Rect& bounds) {
  std::string out(opening);
  out += numbers::fixedText(p.x, 3);
  out += between;
  out += numbers::fixedText(p.y, 3);
  out += intoBounds;
  out += numbers::fixedText(bounds.x, 0);
  out += texts::boundsSeparator;
  out += numbers::fixedText(bounds.y, 0);
  out += texts::boundsSeparator;
  out += numbers::fixedText(bounds.width, 0);
  out += texts::boundsSeparator;
  out += numbers::fixedText(bounds.height, 0);
  out += texts::boundsEnd;
  return out;
}

std::optional<std::string> flaggedCheck(const ActionInstruction& instruction, CoordinateSpace space,
                                        platform::Display& display) {
  const Parameters& parameters = instruction.parameters;
  platform::Point first;
  try {
    first = resolve(parameters, firstPointKeys(instruction), space, display);
  } catch (const std::exception& error) {
    // On the flagged path the resolver's own message becomes the refusal; no application is looked
    // up and nothing is logged.
    return std::string(error.what());
  }
  // Bounds are read only after the first point resolves.
  const platform::Rect bounds = display.displayBounds(display.mainDisplayID());
  if (!contains(bounds, first)) {
    return offDisplayText(texts::flaggedFirstOff, first, texts::betweenFirst, texts::flaggedIntoBounds, bounds);
  }
  // The second point is resolved only once the first is on the display, so only the first problem
  // found is reported.
  if (!isDrag(instruction)) return std::nullopt;
  platform::Point second;
  try {
    second = resolve(parameters, {keys::toX, keys::toY}, space, display);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  if (!contains(bounds, second)) {
    return offDisplayText(texts::flaggedSecondOff, second, texts::flaggedBetweenSecond, texts::flaggedIntoBounds,
                          bounds);
  }
  return std::nullopt;
}

// Resolver errors on the application path are logged here, since the refusal text shown for them
// does not carry the cause.
void logDroppedCause(StepServices& services, std::string_view cause) {
  if (!services.diagnostics) return;
  services.diagnostics(LogChannel::e, "[" + timestampString(services.timeSource().now()) +
                                          "] POINTER_CHECK_UNRESOLVED cause=" + cleanLogMessage(cause));
}

std::optional<std::string> applicationCheck(const ActionInstruction& instruction, CoordinateSpace space,
                                            StepServices& services) {
  const Parameters& parameters = instruction.parameters;
  // The application comes from firstPresentParameter over the app and target-app keys, else the
  // instruction's target; the bundle likewise from its two keys, else empty.
  const std::string application =
      text::trimWhitespaceAndNewlines(firstPresentParameter(parameters, keys::app, keys::targetApp).value_or(instruction.target));
  const std::string bundle =
      text::trimWhitespaceAndNewlines(firstPresentParameter(parameters, keys::bundleID, keys::bundleIdentifier).value_or(""));
  // Only a step with neither a name nor a bundle is refused for naming no application.
  if (application.empty() && bundle.empty()) return std::string(texts::noApplicationNamed);

  const auto canonical = AppTargetResolver::canonicalizeTarget(application, bundle);
  const auto resolved =
      AppTargetResolver::resolveTarget(services.workspace, services.index, canonical.name, canonical.bundleID);
  // The resolved name wins over the given one; when the label is blank, e.g. a bundle alone that
  // the resolver could not name, the step passes without a point check.
  const std::string label = resolved.name ? *resolved.name : application;
  if (text::trimWhitespaceAndNewlines(label).empty()) return std::nullopt;

  platform::Display& display = services.display;
  const platform::Rect bounds = display.displayBounds(display.mainDisplayID());
  platform::Point first;
  try {
    first = resolve(parameters, firstPointKeys(instruction), space, display);
  } catch (const std::exception& error) {
    // The resolver's message goes only to the diagnostics; the step gets the service's refusal
    // text.
    logDroppedCause(services, error.what());
    return std::string(outcome_texts::highDemandRefusal);
  }
  if (!contains(bounds, first)) {
    return offDisplayText(texts::appFirstOff, first, texts::betweenFirst, texts::appFirstIntoBounds, bounds);
  }
  if (!isDrag(instruction)) return std::nullopt;
  platform::Point second;
  try {
    second = resolve(parameters, {keys::toX, keys::toY}, space, display);
  } catch (const std::exception& error) {
    logDroppedCause(services, error.what());
    return std::string(outcome_texts::highDemandRefusal);
  }
  if (!contains(bounds, second)) {
    return offDisplayText(texts::appSecondOff, second, texts::appBetweenSecond, texts::appSecondIntoBounds, bounds);
  }
  return std::nullopt;
}

}  // namespace

bool hasNormalizedCoordinatesFlag(const Parameters& parameters) {
  const auto it = parameters.find(std::string(keys::normalizedCoordinates));
  if (it == parameters.end()) return false;
  return text::lowercased(text::trimWhitespaceAndNewlines(it->second)) == keys::normalizedFlagWord;
}

std::optional<std::string> validateStepPoint(const ActionInstruction& instruction, StepServices& services) {
  const CoordinateSpace space =
      CoordinateResolver::parseCoordinateSpace(instruction.parameters, CoordinateSpace::screenPixelsTopLeft);
  // A flagged step is checked whatever the setting says.
  if (hasNormalizedCoordinatesFlag(instruction.parameters)) return flaggedCheck(instruction, space, services.display);
  // An injected setting reader takes precedence over the stored setting.
  const bool checkOn = services.applicationCheckSetting ? services.applicationCheckSetting() : readBoolSetting();
  if (!checkOn) return std::nullopt;
  return applicationCheck(instruction, space, services);
}

}  // namespace kestrune
