/*
 * Carries out one plan step and turns its outcome into an Observation receipt. The StepRun
 * constructor derives the receipt texts, a pointer-target hint, a confidence and an extra text
 * from the step. run clears the location failure counters, may set the askingEyes phase and
 * prepares the target by kind: typing and scrolling need their application active, and pointer
 * steps are located and validated. Prepared kinds wait for accessibility permission; other kinds
 * go straight to the executor. Stop requests are checked around each blocking call.
 */
#include "orchestrator/step_run.h"

#include <exception>
#include <string_view>

#include "foundation/action_vocabulary.h"
#include "foundation/coordinate_resolver.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/pointer_fallbacks.h"
#include "orchestrator/pointer_target_description.h"
#include "orchestrator/pointer_validation.h"
#include "orchestrator/step_run_texts.h"
#include "orchestrator/target_activation.h"
#include "platform/display.h"

namespace kestrune {
namespace {

namespace texts = step_texts;
using Kind = ActionType::Kind;

bool isClick(Kind kind) {
  return kind == Kind::mouseLeftClick || kind == Kind::mouseRightClick || kind == Kind::mouseDoubleLeftClick;
}

bool has(const StepParameters& parameters, std::string_view key) {
  return parameters.find(std::string(key)) != parameters.end();
}

std::optional<std::string> valueOf(const StepParameters& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

// The application name and bundle identifier that the activations are given.
std::pair<std::string, std::string> activationTarget(const StepParameters& parameters) {
  // Missing values become empty strings after trimming; the bundle comes from whichever of the two
  // bundle keys firstPresentParameter finds.
  return {text::trimWhitespaceAndNewlines(valueOf(parameters, keys::app).value_or("")),
          text::trimWhitespaceAndNewlines(
              firstPresentParameter(parameters, keys::bundleID, keys::bundleIdentifier).value_or(""))};
}

std::string activationRefusal(std::string_view lead, const std::string& name, const std::string& instructionText) {
  std::string out(lead);
  // Without an application name, the refusal names the instruction's target instead.
  out += name.empty() ? instructionText : name;
  out += texts::activationEnd;
  return out;
}

class StepRun {
 public:
  StepRun(RunContext& run, StepServices& services, const ActionStep& step)
      : run_(run),
        services_(services),
        clock_(services.timeSource()),
        instruction_{ActionType::fromRawValue(step.actionType), step.text, step.parameters},
        kind_(instruction_.type.kind()) {
    const StepParameters& parameters = instruction_.parameters;
    receipt_ = stepReceiptTexts(step);
    const PreparedInstruction prepared = describePointerTarget(instruction_);
    hint_ = prepared.targetDescription;
    // A confidence from the target description wins; only without one is it derived from the
    // action type and parameters.
    confidence_ = prepared.confidence ? prepared.confidence : stepConfidence(instruction_.type, parameters);
    // extra_ is the text parameter, or else the label, and goes into the typing refusal and the
    // executor's receipts.
    extra_ = firstPresentParameter(parameters, keys::text, keys::label);
  }

  Observation run() {
    resetCounters();
    applyHintRule();
    switch (kind_) {
      case Kind::typeText:
        // A preparation returns an Observation only when it refuses or the run is stopped; nullopt
        // means carry on.
        if (auto refused = prepareTypingTarget()) return *refused;
        return awaitPermissionAndExecute();
      case Kind::scrollUpDown:
        if (auto refused = prepareScrollTarget()) return *refused;
        return awaitPermissionAndExecute();
      case Kind::mouseLeftClick:
      case Kind::mouseRightClick:
      case Kind::mouseDoubleLeftClick:
      case Kind::mouseDragAndDrop:
        if (auto refused = preparePointer()) return *refused;
        return awaitPermissionAndExecute();
      // Any other kind skips target preparation and the permission wait.
      default:
        return execute();
    }
  }

 private:
  // A counter is cleared by every step that does not qualify for its ask.
  void resetCounters() {
    // The counters live in RunContext so they outlast this StepRun; preparePointer hands each one
    // to its location stage.
    if (!qualifiesForPointerLocationAsk(instruction_.type, instruction_.parameters)) run_.pointerLocationFailureCount = 0;
    if (!qualifiesForDragLocationAsk(instruction_.type, instruction_.parameters)) run_.dragLocationFailureCount = 0;
  }

  // A click whose point was taken from the element itself keeps the phase and reports neither
  // hint nor confidence; any other step with a target description is being located. The marker
  // is one the plan normalisation never writes: a key written on every step would make every
  // click look settled and no click would ever be shown as being located.
  void applyHintRule() {
    // A step without a target description keeps the current phase.
    if (!hint_) return;
    const StepParameters& parameters = instruction_.parameters;
    if (isClick(kind_) && has(parameters, keys::elementCenterPoint) && has(parameters, keys::pointX) &&
        has(parameters, keys::pointY)) {
      hint_.reset();
      confidence_.reset();
      return;
    }
    enterAskingEyes();
  }

  void enterAskingEyes() {
    run_.updateWhileActive([](OrchestratorState& s) { s.phase = RunPhase::askingEyes; });
  }

  Observation blocked(std::string text, std::optional<std::string> hint, std::optional<std::string> extra,
                      std::optional<double> confidence) {
    // The refusal text is copied into the detail before it is moved into the receipt's main text.
    std::string detail = text;
    return stepObservation(receipt_, std::move(text),
                           StepReceiptOutcome{.hint = std::move(hint),
                                              .extra = std::move(extra),
                                              .confidence = confidence,
                                              .detail = std::move(detail)},
                           clock_.now());
  }

  Observation stopped() { return stoppedStepObservation(receipt_, hint_, confidence_, clock_.now()); }

  std::optional<Observation> prepareTypingTarget() {
    // A run that is already stopped gets a stopped receipt without any activation attempt.
    if (run_.stopRequested()) return stopped();
    if (services_.activation.prepareTypingTarget(instruction_.parameters, run_.stopToken())) return std::nullopt;
    // This is checked again so that a stop arriving during the preparation is reported as stopped,
    // not as a wrong frontmost application.
    if (run_.stopRequested()) return stopped();

    const StepParameters& parameters = instruction_.parameters;
    const std::string expectedApp = valueOf(parameters, keys::app).value_or(std::string(texts::typingDefaultApplication));
    const std::string bundle = text::lowercased(text::trimWhitespaceAndNewlines(
        firstPresentParameter(parameters, keys::bundleID, keys::bundleIdentifier).value_or("")));
    // A missing bundle appears as "-" in the refusal text.
    const std::string_view expectedBundle = bundle.empty() ? std::string_view("-") : std::string_view(bundle);
    // The refusal sets the expected application and bundle against those frontmost right now.
    const auto [frontName, frontBundle] = services_.activation.frontmostApplicationName();
    return blocked(texts::typingTargetNotFrontmostText(expectedApp, frontName, expectedBundle, frontBundle),
                   std::nullopt, extra_, std::nullopt);
  }

  std::optional<Observation> prepareScrollTarget() {
    const auto [name, bundle] = activationTarget(instruction_.parameters);
    try {
      platform::Display& display = services_.display;
      (void)CoordinateResolver::resolveFromPayload(instruction_.parameters, display.mainDisplayID(), display);
    } catch (const std::exception&) {
      return blocked(std::string(texts::scrollRectangleUnusable), std::nullopt, std::nullopt, std::nullopt);
    }
    if (run_.stopRequested()) return stopped();
    if (!services_.activation.ensureTargetApplicationActive(name, bundle, run_.stopToken())) {
      if (run_.stopRequested()) return stopped();
      return blocked(activationRefusal(texts::scrollActivationLead, name, instruction_.target), std::nullopt,
                     std::nullopt, std::nullopt);
    }
    // A scroll that passes both checks enters askingEyes here, whether or not it had a hint.
    enterAskingEyes();
    return std::nullopt;
  }

  std::optional<Observation> preparePointer() {
    // Steps flagged as carrying normalized coordinates skip activation and go straight to
    // locating.
    if (!hasNormalizedCoordinatesFlag(instruction_.parameters)) {
      const auto [name, bundle] = activationTarget(instruction_.parameters);
      if (run_.stopRequested()) return stopped();
      if (!services_.activation.ensureTargetApplicationActive(name, bundle, run_.stopToken())) {
        if (run_.stopRequested()) return stopped();
        return blocked(activationRefusal(texts::pointerActivationLead, name, instruction_.target), hint_,
                       std::nullopt, confidence_);
      }
    }

    const LocationStageContext context{services_.routes, receipt_, hint_, run_.stopToken(), services_.diagnostics,
                                       clock_};
    // The click stage, then the drag stage, may each end the step with their own Observation; each
    // is given the run-wide failure count it keeps.
    if (auto ended = runClickLocationStage(context, instruction_, confidence_, run_.pointerLocationFailureCount)) {
      return ended;
    }
    if (auto ended = runDragLocationStage(context, instruction_, confidence_, run_.dragLocationFailureCount)) {
      return ended;
    }
    // Validation runs last, after both stages; a problem becomes a refusal that carries the hint
    // and the confidence.
    if (auto problem = validateStepPoint(instruction_, services_)) {
      return blocked(std::move(*problem), hint_, std::nullopt, confidence_);
    }
    return std::nullopt;
  }

  Observation awaitPermissionAndExecute() {
    // A false return from the permission wait is reported as a stop, not as a failure.
    if (!run_.waitForAccessibilityPermission()) return stopped();
    return execute();
  }

  Observation execute() {
    // This check also covers the kinds that reach execute directly from run.
    if (run_.stopRequested()) return stopped();
    try {
      run_.orchestrator().executor().execute(instruction_, run_.stopToken());
    } catch (const std::exception& error) {
      return failed(error.what());
    } catch (...) {
      // Exceptions of any other type are caught too, so no throw from the executor escapes the
      // step.
      return failed("unknown error");
    }
    return stepObservation(receipt_, std::string(texts::performedText),
                           StepReceiptOutcome{.method = AXActionReceiptMethod::executor,
                                              .outcome = AXActionReceiptOutcome::performed,
                                              .hint = hint_,
                                              .extra = extra_,
                                              .confidence = confidence_,
                                              .detail = std::string(texts::performedDetail)},
                           clock_.now());
  }

  // The error's text stays in the receipt for the next decision; the system log gets only the
  // fixed line, since an error can quote what was typed or run.
  Observation failed(std::string description) {
    run_.orchestrator().log().error("Executor error");
    // Shell commands get their own retry text; it becomes both the published lastErrorMessage and
    // the receipt's text, while the detail keeps the error's own text.
    const std::string retry(kind_ == Kind::shellCommand ? texts::shellRetryText : texts::retryText);
    run_.updateWhileActive([&](OrchestratorState& s) {
      s.phase = RunPhase::error;
      s.lastErrorMessage = retry;
    });
    return stepObservation(receipt_, retry,
                           StepReceiptOutcome{.method = AXActionReceiptMethod::executor,
                                              .outcome = AXActionReceiptOutcome::failed,
                                              .hint = hint_,
                                              .extra = extra_,
                                              .confidence = confidence_,
                                              .detail = std::move(description)},
                           clock_.now());
  }

  RunContext& run_;
  StepServices& services_;
  const Clock& clock_;
  // A copy of the step's type, text and parameters; the location stages and the executor receive
  // it.
  ActionInstruction instruction_;
  const Kind kind_;
  StepReceiptTexts receipt_;
  std::optional<std::string> hint_;
  std::optional<double> confidence_;
  std::optional<std::string> extra_;
};

}  // namespace

// A fresh StepRun per step keeps no state between steps; anything carried over lives in
// RunContext.
Observation executeStep(RunContext& run, StepServices& services, const ActionStep& step) {
  return StepRun(run, services, step).run();
}

}  // namespace kestrune
