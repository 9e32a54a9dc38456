#pragma once

// Fixed texts of the batch executor, the per-step run, the pointer-location asks and the check
// of pointer parameters. Their lengths are part of the design; the wording is ours. Texts in
// quotes of the product's own voice (the high-demand refusal, the retry texts, the hard-limit
// details) are kept word for word.

#include <string>
#include <string_view>

namespace kestrune::step_texts {

// ---- Batch executor: status titles and details ----

// Step start: title = stepPrefix + step number; detail = label + connector + step text.
inline constexpr std::string_view stepPrefix = "Schritt ";
inline constexpr std::string_view labelConnector = " -> ";
// Step done: title stepDoneTitle; detail = stepPrefix + step number + stepDoneSuffix.
inline constexpr std::string_view stepDoneTitle = "Prüfe Ergebnis";
inline constexpr std::string_view stepDoneSuffix = " wird überprüft";
// A statusNote step's title (the question title is the reply wait's own).
inline constexpr std::string_view statusNoteTitle = "Zwischenbericht";
static_assert(stepPrefix.size() == 8 && labelConnector.size() == 4);
static_assert(stepDoneTitle.size() == 15 && stepDoneSuffix.size() == 17);
static_assert(statusNoteTitle.size() == 15);

// A scroll step whose area cannot be resolved: this prefix and the resolver's description.
inline constexpr std::string_view scrollAreaFailurePrefix = "The scroll area of this step cannot be used. Reason: ";
static_assert(scrollAreaFailurePrefix.size() == 53);

// The value that says where a scroll step's area height came from.
inline constexpr std::string_view scrollAreaBasis = "scrollAreaPayload";
// The margin share the scroll keeps of the area's height (the scroll's own default).
inline constexpr std::string_view scrollMarginRatio = "0.15";
static_assert(scrollAreaBasis.size() == 17 && scrollMarginRatio.size() == 4);

// ---- Per-step run ----

inline constexpr std::string_view performedText = "Step performed.";
inline constexpr std::string_view performedDetail = "The executor returned ok.";
static_assert(performedText.size() == 15 && performedDetail.size() == 25);

// The executor failed: the retry text for a shell command, and for every other kind.
inline constexpr std::string_view shellRetryText = "That didn't work — trying a different approach.";
inline constexpr std::string_view retryText = "That didn't work. Trying a different way.";

// Typing target not ready: the application the step wanted and the one in front, each by name and
// by bundle identifier.
inline std::string typingTargetNotFrontmostText(std::string_view expectedApplication, std::string_view frontName,
                                                std::string_view expectedBundle, std::string_view frontBundle) {
  constexpr std::string_view lead = "Nothing typed: the target is not frontmost (wanted ";
  constexpr std::string_view front = ", front ";
  constexpr std::string_view wantedBundle = "; wanted bundle id: ";
  constexpr std::string_view frontBundleLead = ", front bundle id ";
  constexpr std::string_view end = ").";
  static_assert(lead.size() == 51 && front.size() == 8 && wantedBundle.size() == 20 && frontBundleLead.size() == 18);
  static_assert(end.size() == 2);
  std::string text(lead);
  text += expectedApplication;
  text += front;
  text += frontName;
  text += wantedBundle;
  text += expectedBundle;
  text += frontBundleLead;
  text += frontBundle;
  text += end;
  return text;
}
// The expected application when the step names none.
inline constexpr std::string_view typingDefaultApplication = "the application named by";
static_assert(typingDefaultApplication.size() == 24);

inline constexpr std::string_view scrollRectangleUnusable = "Scroll refused: the step's scroll area is not usable";
static_assert(scrollRectangleUnusable.size() == 52);
// Activation refused: lead + application name (or the step text) + activationEnd.
inline constexpr std::string_view scrollActivationLead = "The scroll target application could not be activated: \"";
inline constexpr std::string_view pointerActivationLead = "The pointer's target application did not activate: \"";
inline constexpr std::string_view activationEnd = "\".";
static_assert(scrollActivationLead.size() == 55 && pointerActivationLead.size() == 52 && activationEnd.size() == 2);

// A step that the run's stop ended before it acted on the desktop.
inline constexpr std::string_view stoppedText = "The run was stopped; this step was not carried out.";
inline constexpr std::string_view stoppedDetail = "Stopped before the step acted on the desktop";

// ---- Pointer-location asks ----

// (The refusal text itself is outcome_texts::highDemandRefusal.)
inline constexpr std::string_view clickLimitDetail = "Module 05 fallback hard limit reached";
inline constexpr std::string_view dragLimitDetail = "Module 06 fallback hard limit reached";
// What the write-backs store in the normalized-coordinates flag and the two markers.
inline constexpr std::string_view flagValue = "true";
static_assert(flagValue.size() == 4);

// ---- Pointer-parameter check ----
// Off-display texts: opening + x + betweenFirst/Second + y + intoBounds + bounds tail, the tail
// being minX, minY, width and height joined by boundsSeparator and closed by boundsEnd.

inline constexpr std::string_view flaggedFirstOff = "Pointer step refused: its point lies off the main display at x=";
inline constexpr std::string_view flaggedSecondOff =
    "Drag step refused: the drop (end) point lies off the main display at: toX=";
inline constexpr std::string_view betweenFirst = ", y=";
inline constexpr std::string_view flaggedBetweenSecond = ", toY=";
inline constexpr std::string_view flaggedIntoBounds = "; bounds=[";
inline constexpr std::string_view noApplicationNamed = "Pointer step refused: the step names no target.";
inline constexpr std::string_view appFirstOff = "Pointer step refused: the point for this app lies off the display x=";
inline constexpr std::string_view appSecondOff =
    "Drag step refused: the end point for this application lies off the display toX=";
inline constexpr std::string_view appBetweenSecond = ", toY=";
inline constexpr std::string_view appFirstIntoBounds = " bounds=[";
inline constexpr std::string_view appSecondIntoBounds = " bounds=[";
inline constexpr std::string_view boundsSeparator = ",";
inline constexpr std::string_view boundsEnd = "].";
static_assert(flaggedFirstOff.size() == 63 && flaggedSecondOff.size() == 74);
static_assert(betweenFirst.size() == 4 && flaggedBetweenSecond.size() == 6 && flaggedIntoBounds.size() == 10);
static_assert(noApplicationNamed.size() == 47);
static_assert(appFirstOff.size() == 68 && appSecondOff.size() == 79 && appBetweenSecond.size() == 6);
static_assert(appFirstIntoBounds.size() == 9 && appSecondIntoBounds.size() == 9);
static_assert(boundsSeparator.size() == 1 && boundsEnd.size() == 2);

}  // namespace kestrune::step_texts
