/*
 * Decides whether a click or drag step must ask a pointer-location route for its point, runs that
 * ask, and writes the answer back into the step's parameters. The case tests and stepConfidence
 * feed the qualify tests. runStage applies one of them, then the failure limit and the stop token,
 * and then calls the stage's ask, which captures the display, calls the route and writes the
 * located values. The caller owns the carried confidence and the failure counter and hands the
 * same ones to each step. Writing the located marker makes the step fail its case test, so a
 * located point is not asked for again.
 */
#include "orchestrator/pointer_fallbacks.h"

#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "foundation/coordinate_resolver.h"
#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/outcome_texts.h"
#include "orchestrator/step_run_texts.h"

namespace kestrune {
namespace {

namespace texts = step_texts;

bool isClick(const ActionType& kind) {
  switch (kind.kind()) {
    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick:
      return true;
    default:
      return false;
  }
}

// Looks a key up without inserting it, returning a pointer into the map or null, so a missing key
// is told apart from an empty value.
const std::string* find(const StepParameters& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  return it == parameters.end() ? nullptr : &it->second;
}

// A marker holding the flag word (compared lower-cased, untrimmed).
bool markerSet(const StepParameters& parameters, std::string_view key) {
  const std::string* value = find(parameters, key);
  return value != nullptr && text::lowercased(*value) == keys::normalizedFlagWord;
}

bool describes(const StepParameters& parameters, std::string_view key) {
  const std::string* value = find(parameters, key);
  // A description counts only when something other than whitespace and newlines remains, so an
  // intent of spaces alone never makes a step ask.
  return value != nullptr && !text::trimWhitespaceAndNewlines(*value).empty();
}

bool below(const std::optional<double>& confidence) {
  // A missing confidence never qualifies; 0.85 exactly does not either, while 0.849 does.
  return confidence && *confidence < kLocationAskConfidenceThreshold;  // false for NaN
}

// Three decimals: a fraction of 0.4567 scaled by 1000 becomes "456.700".
std::string numberText(double value) { return numbers::fixedText(value, 3); }

void put(StepParameters& parameters, std::string_view key, std::string value) {
  parameters[std::string(key)] = std::move(value);
}

// Marking the space and the flag sends the step down the flagged path of the point validation, and
// the stage marker makes the case tests above stop matching this step; the confidence from before
// the ask is kept beside the new one.
void markLocated(StepParameters& parameters, std::string_view marker, double confidenceBefore, double located) {
  put(parameters, keys::coordinateSpace, "normalized");
  put(parameters, keys::normalizedCoordinates, std::string(texts::flagValue));
  put(parameters, marker, std::string(texts::flagValue));
  put(parameters, keys::confidenceBeforeLocating, numberText(confidenceBefore));
  put(parameters, keys::confidence, numberText(located));
}

// Thrown when the stop token fires around the capture; runStage catches it like any other failure
// and then, seeing the stop, answers with the stop observation instead of a refusal.
class AskStopped : public std::runtime_error {
 public:
  AskStopped() : std::runtime_error("the run was stopped before the request was sent") {}
};

ScreenshotFrame capture(const PointerLocationRoutes& routes, std::stop_token stop) {
  // Checked before the stop token: with no capture route the ask fails and is counted, and
  // runStage still reports a stop if one was requested.
  if (!routes.captureMainDisplay) throw std::runtime_error("no screen capture");
  if (stop.stop_requested()) throw AskStopped();
  std::optional<ScreenshotFrame> frame;
  try {
    frame = routes.captureMainDisplay(stop);
  } catch (...) {
    if (stop.stop_requested()) throw AskStopped();
    throw;
  }
  // A stop that arrives during a successful capture still prevents the route call that follows.
  if (stop.stop_requested()) throw AskStopped();
  return std::move(*frame);
}

// The receipt detail of a failed ask, and its full cause for the diagnostics.
std::pair<std::string, std::string> failureTexts(std::exception_ptr failure) {
  try {
    // Rethrowing sorts the stored failure by type. Backend errors get the HTTP wording, other
    // standard exceptions their localized text, and anything else a fixed text; the second text is
    // the reflected cause for the diagnostics.
    std::rethrow_exception(failure);
  } catch (const BackendGateway::BackendError& error) {
    return {BackendGateway::describeHTTPFailure(error), reflectedDescription(error)};
  } catch (const std::exception& error) {
    return {localizedDescription(error), reflectedDescription(error)};
  } catch (...) {
    return {"unknown error", "unknown error"};
  }
}

// What differs between the click and drag stages: the qualify test, the refusal detail once the
// limit is reached, and the route label written in the diagnostics.
struct StageRules {
  bool (*qualifies)(const ActionType&, const StepParameters&);
  std::string_view limitDetail;
  std::string_view route;
};

// Every refusal carries the high-demand text, the step's hint, the confidence carried so far and
// the detail, stamped with the context clock.
Observation refusal(const LocationStageContext& context, const std::optional<double>& carried, std::string detail) {
  return stepObservation(context.receipt, std::string(outcome_texts::highDemandRefusal),
                         StepReceiptOutcome{.hint = context.hint, .extra = std::nullopt, .confidence = carried, .detail = std::move(detail)},
                         context.clock.now());
}

template <typename Ask>
std::optional<Observation> runStage(const LocationStageContext& context, const StageRules& rules,
                                    ActionInstruction& instruction, std::optional<double>& carried, int& failures,
                                    Ask ask) {
  // A step that does not qualify passes through untouched and the failure counter keeps its value;
  // only a successful ask resets it.
  if (!rules.qualifies(instruction.type, instruction.parameters)) return std::nullopt;
  // The dereference holds a value: both qualify tests include below(), which is true only when a
  // confidence was read.
  const double confidenceBefore = *stepConfidence(instruction.type, instruction.parameters);
  // The limit is tested before the stop token, so at 3 failures in a row the step is refused
  // without capture or request, even on a stopped run, and the counter is not raised.
  if (failures >= kLocationAskFailureLimit) return refusal(context, carried, std::string(rules.limitDetail));
  if (context.stop.stop_requested()) return stoppedStepObservation(context.receipt, context.hint, carried, context.clock.now());

  std::optional<double> located;
  try {
    located = ask(confidenceBefore);
  } catch (...) {
    // Whatever failed (the capture, the request, the answer), no point came back: a failed ask.
    if (failures < INT_MAX) ++failures;
    // The detail goes into the refusal, the cause only into the log line.
    auto [detail, cause] = failureTexts(std::current_exception());
    if (context.diagnostics) {
      context.diagnostics(LogChannel::e, "[" + timestampString(context.clock.now()) + "] POINTER_LOCATION_ASK_FAILED route=" +
                                             std::string(rules.route) + " failures=" +
                                             numbers::integerText(static_cast<long long>(failures)) +
                                             " cause=" + cleanLogMessage(cause));
    }
    // A failure that coincides with a stop request reports the stop, though the counter has
    // already been raised.
    if (context.stop.stop_requested()) return stoppedStepObservation(context.receipt, context.hint, carried, context.clock.now());
    return refusal(context, carried, std::move(detail));
  }
  // Success clears the failure run and makes the located confidence the one the step carries on
  // with.
  failures = 0;
  carried = located;
  return std::nullopt;
}

}  // namespace

std::optional<double> stepConfidence(const ActionType& kind, const StepParameters& parameters) {
  // Read for a step that could still ask and for one whose point an ask already wrote, where it is
  // the located value, e.g. "0.900" after an answer without its own confidence.
  const bool read = isPointerLocationAskCase(kind, parameters) || isDragLocationAskCase(kind, parameters) ||
                    markerSet(parameters, keys::clickPointLocated) || markerSet(parameters, keys::dragPointsLocated);
  if (!read) return std::nullopt;
  const std::string* value = find(parameters, keys::confidence);
  if (value == nullptr) return std::nullopt;
  return CoordinateResolver::parseAxisValue(CoordinateResolver::AxisValue(*value));
}

bool isPointerLocationAskCase(const ActionType& kind, const StepParameters& parameters) {
  return isClick(kind) && !markerSet(parameters, keys::clickPointLocated) && describes(parameters, keys::intent);
}

bool isDragLocationAskCase(const ActionType& kind, const StepParameters& parameters) {
  return kind.kind() == ActionType::Kind::mouseDragAndDrop && !markerSet(parameters, keys::dragPointsLocated) &&
         describes(parameters, keys::fromIntent) && describes(parameters, keys::toIntent);
}

bool qualifiesForPointerLocationAsk(const ActionType& kind, const StepParameters& parameters) {
  return isPointerLocationAskCase(kind, parameters) && below(stepConfidence(kind, parameters));
}

bool qualifiesForDragLocationAsk(const ActionType& kind, const StepParameters& parameters) {
  return isDragLocationAskCase(kind, parameters) && below(stepConfidence(kind, parameters));
}

LocatedClickPoint requestClickPoint(const PointerLocationRoutes& routes, const ActionInstruction& instruction,
                                    std::stop_token stop) {
  // The capture comes before the route check, so a missing click-point route is found only after a
  // picture was taken.
  const ScreenshotFrame frame = capture(routes, stop);
  if (!routes.clickPoint) throw std::runtime_error("no click-point route");
  const BackendGateway::MouseClickResponse answer = routes.clickPoint(instruction, frame, stop);
  // Coordinates stay display fractions here and are scaled only when written; an answer without a
  // confidence gets 0.9.
  return {answer.x, answer.y, answer.confidence.value_or(kDefaultLocatedConfidence)};
}

LocatedDragPoints requestDragPoints(const PointerLocationRoutes& routes, const ActionInstruction& instruction,
                                    std::stop_token stop) {
  const ScreenshotFrame frame = capture(routes, stop);
  if (!routes.dragPoints) throw std::runtime_error("no drag-points route");
  const BackendGateway::DragAndDropResponse answer = routes.dragPoints(instruction, frame, stop);
  return {answer.from.x, answer.from.y, answer.to.x, answer.to.y, answer.confidence.value_or(kDefaultLocatedConfidence)};
}

void writeLocatedClickPoint(StepParameters& parameters, const LocatedClickPoint& point, double confidenceBefore) {
  // Fractions go onto the 0..1000 grid: x 0.25 becomes "250.000".
  put(parameters, keys::pointX, numberText(point.x * kLocatedCoordinateScale));
  put(parameters, keys::pointY, numberText(point.y * kLocatedCoordinateScale));
  markLocated(parameters, keys::clickPointLocated, confidenceBefore, point.confidence);
}

void writeLocatedDragPoints(StepParameters& parameters, const LocatedDragPoints& points, double confidenceBefore) {
  put(parameters, keys::fromX, numberText(points.startX * kLocatedCoordinateScale));
  put(parameters, keys::fromY, numberText(points.startY * kLocatedCoordinateScale));
  put(parameters, keys::toX, numberText(points.endX * kLocatedCoordinateScale));
  put(parameters, keys::toY, numberText(points.endY * kLocatedCoordinateScale));
  put(parameters, keys::fromLocationConfidence, numberText(points.confidence));
  // The drag answer has one confidence, so both point confidences and the step confidence get the
  // same value.
  put(parameters, keys::toLocationConfidence, numberText(points.confidence));
  markLocated(parameters, keys::dragPointsLocated, confidenceBefore, points.confidence);
}

std::optional<Observation> runClickLocationStage(const LocationStageContext& context, ActionInstruction& instruction,
                                                 std::optional<double>& carriedConfidence, int& failureCount) {
  const StageRules rules{qualifiesForPointerLocationAsk, texts::clickLimitDetail, "5"};
  // Requesting comes before writing inside the ask, so the parameters change only after the route
  // answered; a throwing capture or route leaves them as they were.
  return runStage(context, rules, instruction, carriedConfidence, failureCount, [&](double before) {
    const LocatedClickPoint point = requestClickPoint(context.routes, instruction, context.stop);
    writeLocatedClickPoint(instruction.parameters, point, before);
    return point.confidence;
  });
}

std::optional<Observation> runDragLocationStage(const LocationStageContext& context, ActionInstruction& instruction,
                                                std::optional<double>& carriedConfidence, int& failureCount) {
  // Same flow as the click stage, with the drag test, the drag limit detail and route label "6".
  const StageRules rules{qualifiesForDragLocationAsk, texts::dragLimitDetail, "6"};
  return runStage(context, rules, instruction, carriedConfidence, failureCount, [&](double before) {
    const LocatedDragPoints points = requestDragPoints(context.routes, instruction, context.stop);
    writeLocatedDragPoints(instruction.parameters, points, before);
    return points.confidence;
  });
}

}  // namespace kestrune
