/*
 * Builds the per-step pieces the step run needs: the pointer-location routes wired to the gateway
 * and the screen capture, the four receipt texts read from a planned step, and observations that
 * carry a filled receipt. Each observation of a step, the stopped one included, goes through
 * stepObservation, so every receipt gets the same four texts and varies only in its outcome
 * fields.
 */
#include "orchestrator/step_services.h"

#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "observation/screenshot_capture_service.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/step_run_texts.h"

namespace kestrune {

// Each lambda captures the gateway or the capture service by reference, so both must outlive the
// returned routes and every copy of them.
PointerLocationRoutes pointerLocationRoutesOf(BackendGateway& gateway, ScreenshotCaptureService& capture) {
  return PointerLocationRoutes{
      .captureMainDisplay = [&capture](std::stop_token stop) { return capture.captureMainDisplay(stop); },
      .clickPoint = [&gateway](const ActionInstruction& instruction, const ScreenshotFrame& frame,
                               std::stop_token stop) { return gateway.requestMouseClick(instruction, frame, stop); },
      .dragPoints = [&gateway](const ActionInstruction& instruction, const ScreenshotFrame& frame,
                               std::stop_token stop) { return gateway.requestDragAndDrop(instruction, frame, stop); },
  };
}

StepReceiptTexts stepReceiptTexts(const ActionStep& step) {
  StepReceiptTexts texts;
  texts.actionName = step.actionType;
  texts.stepText = step.text;
  // Example: parameters {targetApp: " Files\n"} with no app key give "Files"; with neither key,
  // the step's own text, trimmed, becomes the application text.
  texts.applicationText = text::trimWhitespaceAndNewlines(
      firstPresentParameter(step.parameters, keys::app, keys::targetApp).value_or(step.text));
  // With neither bundle key present the bundle text is empty rather than absent, so the receipt's
  // auxiliary text is always set.
  texts.bundleText = text::trimWhitespaceAndNewlines(
      firstPresentParameter(step.parameters, keys::bundleID, keys::bundleIdentifier).value_or(""));
  return texts;
}

Observation stepObservation(const StepReceiptTexts& texts, std::string text, StepReceiptOutcome outcome,
                            SystemTime now) {
  AXActionReceipt receipt;
  receipt.actionName = texts.actionName;
  receipt.stepText = texts.stepText;
  receipt.targetText = texts.applicationText;
  receipt.auxiliaryText = texts.bundleText;
  receipt.method = outcome.method;
  receipt.outcome = outcome.outcome;
  // The outcome's hint and extra become the receipt's preparation and execution texts; both are
  // moved, so the outcome passed in is consumed.
  receipt.preparationText = std::move(outcome.hint);
  receipt.executionText = std::move(outcome.extra);
  receipt.confidence = outcome.confidence;
  receipt.detail = std::move(outcome.detail);
  return Observation{std::move(text), std::move(receipt), now};
}

Observation stoppedStepObservation(const StepReceiptTexts& texts, std::optional<std::string> hint,
                                   std::optional<double> confidence, SystemTime now) {
  // Method and outcome are left at StepReceiptOutcome's defaults, guardBlocked and blocked, so a
  // stopped step always reads as blocked by a guard.
  return stepObservation(texts, std::string(step_texts::stoppedText),
                         StepReceiptOutcome{.hint = std::move(hint),
                                            .extra = std::nullopt,
                                            .confidence = confidence,
                                            .detail = std::string(step_texts::stoppedDetail)},
                         now);
}

}  // namespace kestrune
