#pragma once

// Fixed texts of the run engine whose wording is ours but whose byte length is fixed: the status
// titles and details of run start, stop and the waits, and the labels of the step-timing record.
// Each length is checked where it is defined.

#include <string_view>

namespace kestrune::OrchestratorTexts {

// Status titles and details of run control.
inline constexpr std::string_view initialStatusTitle = "Bereit";
static_assert(initialStatusTitle.size() == 6);
inline constexpr std::string_view runStartTitle = "Starte";
static_assert(runStartTitle.size() == 6);
inline constexpr std::string_view runStartDetail = "Analysiere Bildschirm.";
static_assert(runStartDetail.size() == 22);
inline constexpr std::string_view runStopTitle = "Stopp.";
static_assert(runStopTitle.size() == 6);

// A start whose earlier run is still held in a call that does not see Stop: the run ends with
// this error (and the same observation) without touching the desktop. "failed" makes the window
// show its apology, so the user knows the command did not run.
inline constexpr std::string_view earlierRunStillEndingError =
    "The run failed to start: the previous run has not ended yet.";

// The reply wait. The question title is one of the tracked step-timing titles, so the time the
// user takes to answer is recorded as its own entry.
inline constexpr std::string_view userQuestionTitle = "User gefragt";
static_assert(userQuestionTitle.size() == 12);
inline constexpr std::string_view replyAcceptedTitle = "Weiter";
static_assert(replyAcceptedTitle.size() == 6);
inline constexpr std::string_view replyAcceptedDetail = "Antwort erhalten";
static_assert(replyAcceptedDetail.size() == 16);

// The permission waits.
inline constexpr std::string_view screenRecordingMissingTitle = "Warten";
static_assert(screenRecordingMissingTitle.size() == 6);
inline constexpr std::string_view screenRecordingGrantedTitle = "Weiter";
static_assert(screenRecordingGrantedTitle.size() == 6);
inline constexpr std::string_view accessibilityMissingTitle = "Warten";
static_assert(accessibilityMissingTitle.size() == 6);
inline constexpr std::string_view accessibilityGrantedTitle = "Weiter";
static_assert(accessibilityGrantedTitle.size() == 6);

inline constexpr std::string_view screenRecordingMissingDetail =
    "Bildschirmaufnahme-Berechtigung fehlt. Bitte in den Systemeinstellungen erteilen \u2014 der "
    "Auftrag macht danach automatisch an dieser Stelle weiter.";
inline constexpr std::string_view accessibilityMissingDetail =
    "Bedienungshilfen-Berechtigung fehlt. Bitte in den Systemeinstellungen erteilen \u2014 der "
    "Auftrag macht danach automatisch an dieser Stelle weiter.";
inline constexpr std::string_view permissionGrantedDetail = "Working on it.";

// The step-timing record: categories of the tracked titles, the markers that let a status
// detail name the category of a model step, and the model labels of a run.
inline constexpr std::string_view timingCategoryUiStep = "ui-step";
inline constexpr std::string_view timingCategoryChecking = "checking";
inline constexpr std::string_view timingCategoryMemory = "memory";
inline constexpr std::string_view timingCategoryUser = "user";
inline constexpr std::string_view timingCategoryEmptyTitle = "no-name";
static_assert(timingCategoryEmptyTitle.size() == 7);
inline constexpr std::string_view timingDetailMarkerLong = "category: ";
static_assert(timingDetailMarkerLong.size() == 10);
inline constexpr std::string_view timingDetailMarkerShort = "category=";
static_assert(timingDetailMarkerShort.size() == 9);
inline constexpr std::string_view timingDetailSeparator = "; ";
static_assert(timingDetailSeparator.size() == 2);

inline constexpr std::string_view timingModelDecision = "model-main";
static_assert(timingModelDecision.size() == 10);
inline constexpr std::string_view timingModelGate = "model-gate";
static_assert(timingModelGate.size() == 10);
inline constexpr std::string_view timingModelSummary = "model-summ";
static_assert(timingModelSummary.size() == 10);
inline constexpr std::string_view timingModelMemory = "model-memo";
static_assert(timingModelMemory.size() == 10);

}  // namespace kestrune::OrchestratorTexts
