#pragma once

// Parameter keys of actions, shared by every subsystem that reads or writes a parameter map.

#include <string_view>

namespace kestrune::keys {

// The coordinate space a pointer step's numbers are given in ("normalized" or
// "screenPixelsTopLeft", matched without regard to case).
inline constexpr std::string_view coordinateSpace = "coordinateSpace";
static_assert(coordinateSpace.size() == 15);

// A flag that marks a step's numbers as normalized; set when its value is the flag word.
inline constexpr std::string_view normalizedCoordinates = "normalizedCoordinates";
static_assert(normalizedCoordinates.size() == 21);
inline constexpr std::string_view normalizedFlagWord = "true";

// The scroll action's area: a JSON object text {"x", "y", "width", "height"} on the 0..1000 grid.
inline constexpr std::string_view scrollArea = "scrollArea";

// ---- Keys the executor reads -------------------------------------------------------------

inline constexpr std::string_view text = "text";                        // typeText: the text to type
inline constexpr std::string_view submit = "submit";                    // typeText: press Return afterwards
inline constexpr std::string_view pressEnterAfter = "pressEnterAfter";  // typeText: the same, second spelling
inline constexpr std::string_view command = "command";                  // shellCommand
inline constexpr std::string_view shortcutKeys = "keys";                // pressShortcut
inline constexpr std::string_view app = "app";                          // target application name
inline constexpr std::string_view targetApp = "targetApp";              // target application (launch target)
inline constexpr std::string_view bundleID = "bundleID";                // target application's bundle identifier
inline constexpr std::string_view bundleIdentifier = "bundleIdentifier";  // the same, long spelling
inline constexpr std::string_view direction = "direction";              // scrollUpDown: "up" or "down"
inline constexpr std::string_view fromX = "fromX";                      // drag start
inline constexpr std::string_view fromY = "fromY";
inline constexpr std::string_view toX = "toX";                          // drag end
inline constexpr std::string_view toY = "toY";
inline constexpr std::string_view pointX = "x";                         // click point
inline constexpr std::string_view pointY = "y";
// Scroll step: the area's height in points (written by the step run before a scroll), the
// margin left out of a scroll as a share of the height and as a minimum in points, and an
// explicit line count for when no height is known.
inline constexpr std::string_view scrollAreaHeightPoints = "scrollAreaHeightPoints";
inline constexpr std::string_view scrollMarginRatio = "scrollMarginFactor";
inline constexpr std::string_view scrollMinimumMargin = "scrollMinimumMarginPts";
inline constexpr std::string_view scrollLineCount = "scrollLineCount";
// Written with the height before a scroll: the area's width in points and where the height
// came from.
inline constexpr std::string_view scrollAreaWidthPoints = "scrollAreaWidthPoints";
inline constexpr std::string_view scrollAreaHeightBasis = "scrollAreaHeightMeasuredBy";

static_assert(text.size() == 4 && submit.size() == 6 && pressEnterAfter.size() == 15);
static_assert(command.size() == 7 && shortcutKeys.size() == 4);
static_assert(app.size() == 3 && targetApp.size() == 9 && bundleID.size() == 8 && bundleIdentifier.size() == 16);
static_assert(direction.size() == 9 && fromX.size() == 5 && fromY.size() == 5 && toX.size() == 3 && toY.size() == 3);
static_assert(scrollAreaHeightPoints.size() == 22 && scrollMarginRatio.size() == 18);
static_assert(scrollMinimumMargin.size() == 22 && scrollLineCount.size() == 15);
static_assert(scrollAreaWidthPoints.size() == 21 && scrollAreaHeightBasis.size() == 26);

// ---- End of the executor's keys -----------------------------------------------------------

// ---- Keys of a decided action (decision answers, their validation and prompt rendering) ----
// Those the executor reads stand above; these are the rest.
inline constexpr std::string_view confidence = "confidence";
inline constexpr std::string_view intent = "intent";
inline constexpr std::string_view x = pointX;
inline constexpr std::string_view y = pointY;
inline constexpr std::string_view fromIntent = "fromIntent";
inline constexpr std::string_view toIntent = "toIntent";
inline constexpr std::string_view keys = shortcutKeys;
inline constexpr std::string_view reason = "reason";
inline constexpr std::string_view question = "question";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view isFinalStep = "isFinalStep";

static_assert(fromIntent.size() == 10);
// ---- end of decided-action keys ----

// ---- Keys of a planned step and of its pointer target ----
// Written for every step by the plan normalisation: what the step does and why, as the turn
// texts and the history lines show them. They replace whatever the model sent under them.
inline constexpr std::string_view plannedDisplayText = "plannedDisplayText";
inline constexpr std::string_view plannedPurpose = "plannedPurpose";
// The descriptions of what a pointer step aims at: "intent" (clicks), "fromIntent" and
// "toIntent" (drags), and their alternatives, the element's label as the snapshot names it.
inline constexpr std::string_view label = "label";
inline constexpr std::string_view fromLabel = "fromLabel";
inline constexpr std::string_view toLabel = "toLabel";

// A click whose point the decision took from the element itself (the centre of its frame in the
// accessibility snapshot) rather than from the picture: such a point needs no locating. Never
// written by the plan normalisation, so a click carries it only when the decision sent it.
inline constexpr std::string_view elementCenterPoint = "elementCenterPoint";

static_assert(plannedDisplayText.size() == 18 && plannedPurpose.size() == 14);
static_assert(elementCenterPoint.size() == 18 && elementCenterPoint != plannedDisplayText);
static_assert(intent.size() == 6 && label.size() == 5 && toIntent.size() == 8);
static_assert(fromLabel.size() == 9 && toLabel.size() == 7);
static_assert(question.size() == 8 && message.size() == 7 && reason.size() == 6 && isFinalStep.size() == 11);
// ---- end of planned-step keys ----

// ---- Keys written when a pointer-location ask replaced a pointer step's point ----
// The markers say which ask located the point (their value is the flag word); the located
// confidence goes under `confidence`, the decision's own under confidenceBeforeLocating, and a
// drag's also under the two point confidences.
inline constexpr std::string_view clickPointLocated = "pointLocatedByClickRoute";
inline constexpr std::string_view dragPointsLocated = "pointsLocatedByDragRoute";
inline constexpr std::string_view confidenceBeforeLocating = "decisionConfidenceBeforeLocating";
inline constexpr std::string_view fromLocationConfidence = "fromLocationConfidence";
inline constexpr std::string_view toLocationConfidence = "toLocationConfidence";

static_assert(clickPointLocated.size() == 24 && dragPointsLocated.size() == 24 && clickPointLocated != dragPointsLocated);
static_assert(confidenceBeforeLocating.size() == 32);
static_assert(fromLocationConfidence.size() == 22 && toLocationConfidence.size() == 20);
static_assert(confidence.size() == 10);
// ---- end of pointer-location keys ----

}  // namespace kestrune::keys
