#pragma once

// Fixed texts of the decision loop: the status titles and details it publishes turn by turn,
// the notice of a failed decision, the error of two empty batches in a row, and the action type
// of the placeholder step a turn starts with. Where the length is fixed it is checked here.

#include <string_view>

namespace kestrune::decision_loop_texts {

// Titles. The working title and the memory title are titles the step-timing record tracks (it
// compares titles trimmed), so model time and memory time get entries of their own.
inline constexpr std::string_view planningTitle = "Planen";
static_assert(planningTitle.size() == 6);
inline constexpr std::string_view workingTitle = "MODUL 01";
static_assert(workingTitle.size() == 8);
inline constexpr std::string_view memoryTitle = "Memory  ";
static_assert(memoryTitle.size() == 8);
inline constexpr std::string_view errorTitle = "Fehler";
static_assert(errorTitle.size() == 6);
inline constexpr std::string_view doneTitle = "Fertig";
static_assert(doneTitle.size() == 6);

// Details.
inline constexpr std::string_view workingDetail = "Working on it.";
inline constexpr std::string_view memoryDetail = "Notiere Ergebnis.";
static_assert(memoryDetail.size() == 17);

// Shown for every failed decision; the cause goes only to the system log.
inline constexpr std::string_view highDemandText =
    "We're currently experiencing high demand. Please try again in a moment.";

// The error of the second empty batch in a row.
inline constexpr std::string_view emptyDecisionsError = "The model sent no step twice in a row; the run ends.";
static_assert(emptyDecisionsError.size() == 52);

// The action type of the step a turn holds until its decision brings one; the memory entry of a
// batch that executed nothing is recorded under it.
inline constexpr std::string_view placeholderActionType = "noActionStep";
static_assert(placeholderActionType.size() == 12);

// The error a decision without an executable step is reported as.
inline constexpr std::string_view noStepErrorDomain = "DecisionLoop";
inline constexpr std::string_view noStepErrorDescription = "The decision holds no executable step.";

// The prefix of the system-log line of a failed decision request.
inline constexpr std::string_view requestFailedLogPrefix = "Module 01 request failed: ";

// The answer record handed to the memory follow-up.
inline constexpr std::string_view userAnsweredPrefix = "\nUser answered: ";
inline constexpr std::string_view userAnswerTagName = "User_answer_to_step_";

}  // namespace kestrune::decision_loop_texts
