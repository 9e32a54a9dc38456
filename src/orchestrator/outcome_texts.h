#pragma once

// Fixed texts of a step's and a batch's outcome and of what the run remembers of them: the
// texts the batch executor writes into outcomes and stop messages, the pointer-target
// description, the history line of an executed step, the outcome summary, and the memory
// follow-up's fallback and failure texts. Several of them are read back by prefix (the outcome
// summary and the user-facing failure text recognise the texts the batch executor writes), so
// each has one constant, used by the writer and the reader alike, with its length checked.

#include <string_view>

namespace kestrune::outcome_texts {

// ---- A step's refusal and outcome, a batch's stop message ----

// The observation text of a step refused because the pointer location could not be had (and of
// a pointer step whose coordinates cannot be resolved in the application check).
inline constexpr std::string_view highDemandRefusal =
    "Sorry, we're currently experiencing very high demand. Please try again shortly.";

// The step-outcome summary: no receipt; performed; not performed with a detail (prefix, the
// outcome's raw name, separator, detail); not performed without a detail (prefix, raw name).
inline constexpr std::string_view noReceiptSummary = "No receipt was written";
inline constexpr std::string_view performedSummary = "Performed";
inline constexpr std::string_view outcomeWithDetailPrefix = "Step outcome: ";
inline constexpr std::string_view outcomeDetailSeparator = ":";
inline constexpr std::string_view outcomeWithoutDetailPrefix = "Step ended as ";
static_assert(noReceiptSummary.size() == 22);
static_assert(performedSummary.size() == 9);
static_assert(outcomeWithDetailPrefix.size() == 14);
static_assert(outcomeDetailSeparator.size() == 1);
static_assert(outcomeWithoutDetailPrefix.size() == 14);

// Stop messages: the turn budget is spent (empty batch); a question or note without its text;
// the observation that the application lock refused a step (followed by the lock's note).
inline constexpr std::string_view emptyBatchMessage = "The turn budget is used up.";
inline constexpr std::string_view missingUserTextMessage = "This step has no text to show or ask the user.";
inline constexpr std::string_view appLockRefusalPrefix = "Refused by application lock:";
static_assert(emptyBatchMessage.size() == 27);
static_assert(missingUserTextMessage.size() == 46);
static_assert(appLockRefusalPrefix.size() == 28);
// How the failure text recognises a question or note without its text.
inline constexpr std::string_view missingUserTextBeginning = missingUserTextMessage.substr(0, 22);

// ---- Pointer target description of a drag: lead, first description, connector, second ----

inline constexpr std::string_view dragDescriptionLead = "From: ";
inline constexpr std::string_view dragDescriptionConnector = " | To: ";
static_assert(dragDescriptionLead.size() == 6);
static_assert(dragDescriptionConnector.size() == 7);

// ---- History line of an executed step: labelled parts joined by the separator ----

inline constexpr std::string_view historySeparator = " | ";
inline constexpr std::string_view historyIndexLabel = "step=";
inline constexpr std::string_view historyActionLabel = "actionType=";
inline constexpr std::string_view historyPrimaryLabel = "object=";
inline constexpr std::string_view historyDirectionLabel = "direction=";
inline constexpr std::string_view historyAppLabel = "app=";
inline constexpr std::string_view historyStepTextLabel = "target=";
inline constexpr std::string_view historyFailedStatus = "outcome=failed";
inline constexpr std::string_view historyOutcomeLabel = "result=";
inline constexpr std::string_view historyObservationLabel = "observation=";
static_assert(historySeparator.size() == 3);
static_assert(historyIndexLabel.size() == 5);
static_assert(historyActionLabel.size() == 11);
static_assert(historyPrimaryLabel.size() == 7);
static_assert(historyDirectionLabel.size() == 10);
static_assert(historyAppLabel.size() == 4);
static_assert(historyStepTextLabel.size() == 7);
static_assert(historyFailedStatus.size() == 14);
static_assert(historyOutcomeLabel.size() == 7);
static_assert(historyObservationLabel.size() == 12);

// ---- Outcome summary ----

// Boilerplate: the high-demand refusal, alone or as the detail of a failed outcome. Lower case;
// compared with the lower-cased text.
inline constexpr std::string_view boilerplateRefusal =
    "sorry, we're currently experiencing very high demand. please try";
inline constexpr std::string_view boilerplateFailedRefusal =
    "step outcome: failed:sorry, we're currently experiencing very high demand";
static_assert(boilerplateRefusal.size() == 64);
static_assert(boilerplateFailedRefusal.size() == 73);

// A launch that failed every attempt ("Failed to launch after N attempts: open: …"): the summary
// is what follows the first attempt label, the last failure. Lower case.
inline constexpr std::string_view launchFailureBeginning = "failed to launch after";
inline constexpr std::string_view launchFailureMarker = "open: ";
static_assert(launchFailureBeginning.size() == 22);
static_assert(launchFailureMarker.size() == 6);

// A scroll direction that is neither up nor down ("Scroll direction must be "up" or "down", but
// it was: "…"."): the summary is what follows the quoted value, without a list of allowed values,
// else the fixed hint. Lower case, except the hint.
inline constexpr std::string_view scrollDirectionBeginning = "scroll direction must ";
inline constexpr std::string_view quotedNameEnd = "\".";
inline constexpr std::string_view allowedValuesMarker = "allowed values: ";
inline constexpr std::string_view scrollDirectionHint = "Scroll only up or down.";
static_assert(scrollDirectionBeginning.size() == 22);
static_assert(allowedValuesMarker.size() == 16);
static_assert(scrollDirectionHint.size() == 23);

// ---- Memory follow-up ----

// The memory text when the memory module gives none and no step can be described.
inline constexpr std::string_view fallbackMemory = "No memory text could be made for this step.";
static_assert(fallbackMemory.size() == 43);

// The description of a step: lead-in, kind, connector, text, full stop; or the other lead-in and
// the text alone.
inline constexpr std::string_view descriptionLeadIn = "Performed ";
inline constexpr std::string_view descriptionTextOnlyLeadIn = "Performed step for ";
inline constexpr std::string_view descriptionConnector = " for ";
static_assert(descriptionLeadIn.size() == 10);
static_assert(descriptionTextOnlyLeadIn.size() == 19);
static_assert(descriptionConnector.size() == 5);

// The outcome word of a remembered batch.
inline constexpr std::string_view succeededOutcomeWord = "ok";
inline constexpr std::string_view failedOutcomeWord = "failed";
static_assert(succeededOutcomeWord.size() == 2);
static_assert(failedOutcomeWord.size() == 6);

// The failure text recorded for a failed batch: the refusal boilerplate, a step without receipt
// and the application lock's refusal get a short text of their own; the empty-batch message and
// a question or note without text (the model's slip, nothing the user did) leave it empty; an
// empty message gets the last text.
inline constexpr std::string_view busyFailureText = "The service is busy; try it again.";
inline constexpr std::string_view noReceiptFailureText = "The step gave no reply";
inline constexpr std::string_view appLockFailureText = "The wrong application is up.";
inline constexpr std::string_view emptyFailureText = "Step failed.";
static_assert(busyFailureText.size() == 34);
static_assert(noReceiptFailureText.size() == 22);
static_assert(appLockFailureText.size() == 28);
static_assert(emptyFailureText.size() == 12);

}  // namespace kestrune::outcome_texts
