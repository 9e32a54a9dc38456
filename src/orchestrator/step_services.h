#pragma once

// What the batch executor and the per-step run use besides the run itself: the display, the
// workspace and its application index, the activation of a step's application, the application
// lock, the two pointer-location routes with the capture they send, the application-check
// setting, the diagnostic lines and the clock of the observations' time stamps. The decision
// loop owns them; they outlive every batch it runs.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "backend/backend_diagnostics.h"
#include "backend/gateway.h"
#include "foundation/action_receipt.h"
#include "foundation/action_vocabulary.h"
#include "foundation/clock.h"
#include "observation/observation.h"
#include "observation/screenshot_frame.h"
#include "orchestrator/run_types.h"

namespace kestrune {

class AppBundleIndex;
class ApplicationLock;
class ScreenshotCaptureService;
class TargetActivation;
namespace platform {
class Display;
class Workspace;
}  // namespace platform

// The pointer-location asks: a fresh picture of the main display, then route 5 (a click point)
// or route 6 (a drag's two points) with the instruction and that picture. Each call throws on
// failure.
struct PointerLocationRoutes {
  using Capture = StoppableCapture;
  using ClickPoint = std::function<BackendGateway::MouseClickResponse(const ActionInstruction&, const ScreenshotFrame&,
                                                                      std::stop_token)>;
  using DragPoints = std::function<BackendGateway::DragAndDropResponse(const ActionInstruction&,
                                                                       const ScreenshotFrame&, std::stop_token)>;
  Capture captureMainDisplay;
  ClickPoint clickPoint;
  DragPoints dragPoints;
};

// The gateway's routes 5 and 6 with the capture service's main-display picture.
PointerLocationRoutes pointerLocationRoutesOf(BackendGateway& gateway, ScreenshotCaptureService& capture);

struct StepServices {
  platform::Display& display;
  platform::Workspace& workspace;
  AppBundleIndex& index;
  TargetActivation& activation;
  ApplicationLock& appLock;
  PointerLocationRoutes routes;
  // The switch of the pointer check's application check; none: the user-defaults file's entry
  // (a missing entry reads as on).
  std::function<bool()> applicationCheckSetting;
  // Causes that the texts shown to the model leave out.
  DiagnosticWriter diagnostics = directDiagnostics();
  const Clock* clock = nullptr;  // none: the system clock

  const Clock& timeSource() const { return clock != nullptr ? *clock : Clock::system(); }
};

// ---- Observations of a step ----

// The four receipt texts every observation of a step carries: the step's kind as written, its
// text, the application text and the bundle text.
struct StepReceiptTexts {
  std::string actionName;
  std::string stepText;
  std::string applicationText;
  std::string bundleText;
};

// The texts of a planned step: the application text is the first present of the two
// application keys, else the step's text; the bundle text the first present of the two bundle
// keys, else empty; both trimmed.
StepReceiptTexts stepReceiptTexts(const ActionStep& step);

// The receipt fields that vary from outcome to outcome.
struct StepReceiptOutcome {
  AXActionReceiptMethod method = AXActionReceiptMethod::guardBlocked;
  AXActionReceiptOutcome outcome = AXActionReceiptOutcome::blocked;
  std::optional<std::string> hint;        // "rg"
  std::optional<std::string> extra;       // "rh"
  std::optional<double> confidence;       // "rp"
  std::string detail;                     // "rq"
};

Observation stepObservation(const StepReceiptTexts& texts, std::string text, StepReceiptOutcome outcome,
                            SystemTime now);

// A step ended by the run's stop before it touched the desktop: blocked, with the fixed stop
// text and detail.
Observation stoppedStepObservation(const StepReceiptTexts& texts, std::optional<std::string> hint,
                                   std::optional<double> confidence, SystemTime now);

}  // namespace kestrune
