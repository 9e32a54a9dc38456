#pragma once

// When the decision is unsure where a click or a drag should land (its confidence below 0.85),
// the step asks a pointer-location route for the point on a fresh picture of the main display:
// route 5 for a click point, route 6 for a drag's two points. A located point replaces the
// step's own and is marked as normalized; a failed ask refuses the step. Each route has a
// counter of failed asks in a row on the run; at 3 a qualifying step is refused without asking
// until a step that does not qualify clears it.

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/action_vocabulary.h"
#include "orchestrator/step_services.h"

namespace kestrune {

inline constexpr double kLocationAskConfidenceThreshold = 0.85;  // strictly below qualifies
inline constexpr int kLocationAskFailureLimit = 3;               // 3 or more stops the asks
inline constexpr double kDefaultLocatedConfidence = 0.9;         // an answer without its own
inline constexpr double kLocatedCoordinateScale = 1000;          // answers are display fractions

using StepParameters = std::map<std::string, std::string>;

// The step's confidence parameter as a number, read only for a step that could ask or whose
// point an ask located; nothing otherwise, and for a missing or unreadable value.
std::optional<double> stepConfidence(const ActionType& kind, const StepParameters& parameters);

// A click with an element description whose point no click ask has located yet.
bool isPointerLocationAskCase(const ActionType& kind, const StepParameters& parameters);
// A drag with both descriptions whose points no drag ask has located yet.
bool isDragLocationAskCase(const ActionType& kind, const StepParameters& parameters);
// The case test, and a confidence strictly below the threshold (NaN never qualifies).
bool qualifiesForPointerLocationAsk(const ActionType& kind, const StepParameters& parameters);
bool qualifiesForDragLocationAsk(const ActionType& kind, const StepParameters& parameters);

struct LocatedClickPoint {
  double x = 0;  // fractions of the main display
  double y = 0;
  double confidence = kDefaultLocatedConfidence;
};

struct LocatedDragPoints {
  double startX = 0;
  double startY = 0;
  double endX = 0;
  double endY = 0;
  double confidence = kDefaultLocatedConfidence;  // one value for the three confidence keys
};

// One ask: the capture, then the route. Throws what either throws; a stop request before the
// route call throws as well (the route is then not asked).
LocatedClickPoint requestClickPoint(const PointerLocationRoutes& routes, const ActionInstruction& instruction,
                                    std::stop_token stop = {});
LocatedDragPoints requestDragPoints(const PointerLocationRoutes& routes, const ActionInstruction& instruction,
                                    std::stop_token stop = {});

// The write-backs: located points on the 0..1000 grid, the normalized space and flag, the ask's
// marker, the confidence before the ask and the located confidence, every number as "%.3f"
// text in the C locale. Other parameters stay as they are.
void writeLocatedClickPoint(StepParameters& parameters, const LocatedClickPoint& point, double confidenceBefore);
void writeLocatedDragPoints(StepParameters& parameters, const LocatedDragPoints& points, double confidenceBefore);

// What a stage works with: the run's stop token, the routes, the receipt texts and hint of the
// step, where causes go, and the clock of the observation.
struct LocationStageContext {
  const PointerLocationRoutes& routes;
  const StepReceiptTexts& receipt;
  const std::optional<std::string>& hint;
  std::stop_token stop;
  const DiagnosticWriter& diagnostics;
  const Clock& clock;
};

// The click stage and the drag stage of a pointer step. Nothing: the step goes on with the
// instruction (its parameters rewritten after a successful ask) and the carried confidence
// (the located one after a successful ask). An observation ends the step: the refusal at the
// limit (no capture, no request, counter unchanged), the refusal after a failed capture or ask
// (counter + 1, the cause in the detail and in the diagnostics), or the stop observation when
// the run was stopped before the capture or the request.
std::optional<Observation> runClickLocationStage(const LocationStageContext& context, ActionInstruction& instruction,
                                                 std::optional<double>& carriedConfidence, int& failureCount);
std::optional<Observation> runDragLocationStage(const LocationStageContext& context, ActionInstruction& instruction,
                                                std::optional<double>& carriedConfidence, int& failureCount);

}  // namespace kestrune
