/*
 * Writes the decision loop's visible status into the run's shared state and publishes plain
 * observations, each through the run's while-active calls. The phase, step number, status title
 * and detail, and the last error message are set together in one update, so a reader never sees a
 * title paired with a detail from another phase. The file also turns the pointer position into a
 * text on a 0 to 1000 grid of the main display.
 */
#include "orchestrator/turn_status.h"

#include <algorithm>
#include <cmath>

#include "foundation/numbers.h"
#include "orchestrator/decision_loop_texts.h"

namespace kestrune::turn_status {
namespace {

namespace T = decision_loop_texts;

// Plain observations carry no receipt and are stamped with the run's own clock.
Observation observationOf(const RunContext& run, std::string_view text) {
  return Observation{std::string(text), std::nullopt, run.clock().now()};
}

void titleAndDetail(RunContext& run, std::string_view title, std::optional<std::string> detail) {
  run.updateWhileActive([&](OrchestratorState& s) {
    s.statusTitle = std::string(title);
    s.statusDetail = std::move(detail);
  });
}

}  // namespace

void publishPlanningObservation(RunContext& run, std::string_view text) {
  run.publishObservationWhileActive(observationOf(run, text));
  run.updateWhileActive([](OrchestratorState& s) { s.phase = RunPhase::planning; });
}

void beginDecisionTurn(RunContext& run) {
  // The status shows a one-based step number, so iteration 0 is shown as step 1.
  const int64_t step = run.iteration + 1;
  run.updateWhileActive([&](OrchestratorState& s) {
    s.phase = RunPhase::planning;
    s.stepNumber = step;
    s.statusTitle = std::string(T::planningTitle);
    s.statusDetail = std::string(T::workingDetail);
  });
}

void showPlanningStatus(RunContext& run) { titleAndDetail(run, T::planningTitle, std::string(T::workingDetail)); }

void showWorkingStatus(RunContext& run) { titleAndDetail(run, T::workingTitle, std::string(T::workingDetail)); }

// A decision failure is always shown with the high-demand text and not with the failure's own
// cause.
void publishDecisionFailure(RunContext& run) { publishFailure(run, T::highDemandText); }

void publishHighDemandObservation(RunContext& run) { publishObservation(run, T::highDemandText); }

void publishFailure(RunContext& run, std::string_view message) {
  run.updateWhileActive([&](OrchestratorState& s) {
    s.phase = RunPhase::error;
    s.lastErrorMessage = std::string(message);
    s.statusTitle = std::string(T::errorTitle);
    s.statusDetail = std::string(message);
  });
}

void publishObservation(RunContext& run, std::string_view text) {
  run.publishObservationWhileActive(observationOf(run, text));
}

// The phase that was replaced is returned, and restorePhase can set such a phase back. If the
// update does not run, the function returns memoryWriting itself.
RunPhase beginMemoryWriting(RunContext& run) {
  RunPhase previous = RunPhase::memoryWriting;
  run.updateWhileActive([&](OrchestratorState& s) {
    previous = s.phase;
    s.phase = RunPhase::memoryWriting;
    s.statusTitle = std::string(T::memoryTitle);
    s.statusDetail = std::string(T::memoryDetail);
  });
  return previous;
}

void endMemoryWriting(RunContext& run) {
  run.updateWhileActive([](OrchestratorState& s) {
    s.phase = RunPhase::memoryWriting;
    s.statusTitle = std::string(T::memoryTitle);
    s.statusDetail = std::string(T::memoryDetail);
  });
}

void publishRunEnd(RunContext& run, RunPhase phase) {
  run.updateWhileActive([&](OrchestratorState& s) {
    s.phase = phase;
    s.statusTitle = std::string(phase == RunPhase::error ? T::errorTitle : T::doneTitle);
    // The detail is cleared so that a finished run shows only the title: the error title for an
    // error phase, the done title otherwise.
    s.statusDetail.reset();
  });
}

void restorePhase(RunContext& run, RunPhase phase) {
  run.updateWhileActive([phase](OrchestratorState& s) { s.phase = phase; });
}

std::optional<std::string> pointerLocationText(std::optional<platform::Point> location, platform::Rect bounds) {
  if (!location) return std::nullopt;
  // A zero, negative or NaN width or height gives no text, which also keeps the division from
  // producing infinities.
  if (!(bounds.width > 0) || !(bounds.height > 0)) return std::nullopt;
  // Example: bounds (0,0,1920,1080) and pointer (960,270) give x 500 and y 250, so the text is
  // "500,250". A pointer at x -10 gives about -5.2, which is clamped to 0.
  const double x = (location->x - bounds.x) / bounds.width * 1000;
  const double y = (location->y - bounds.y) / bounds.height * 1000;
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // The value is clamped before it is rounded, so a pointer off the display reports the nearest
  // edge and never falls outside 0 to 1000.
  const auto gridValue = [](double v) { return static_cast<long long>(std::round(std::clamp(v, 0.0, 1000.0))); };
  return numbers::integerText(gridValue(x)) + "," + numbers::integerText(gridValue(y));
}

std::optional<std::string> currentPointerLocationText(platform::Input& input, platform::Display& display) {
  return pointerLocationText(input.pointerLocation(), display.displayBounds(display.mainDisplayID()));
}

}  // namespace kestrune::turn_status
