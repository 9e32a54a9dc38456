#pragma once

// How step results of a run become chat lines: the fixed phrases that the system itself puts
// into the chat (never repeated as lines), the internal error texts (replaced by a generic
// line), and the visible apology for a step that reports a failure, at most once per batch.

#include <string>
#include <string_view>

#include "app/model/orchestrator_facade.h"
#include "backend/backend_diagnostics.h"
#include "observation/observation.h"

namespace kestrune {

inline constexpr std::string_view highDemandApologyText =
    "Sorry, we're currently experiencing very high demand. Please try again shortly.";
inline constexpr std::string_view executionErrorLineText = "Something went wrong while executing.";
inline constexpr std::string_view actionExecutedText = "Action executed";

// The whole text equals one of the system's fixed assistant phrases, ignoring letter case; the
// text is not trimmed.
bool isCannedAssistantText(std::string_view text);

// The text holds one of the internal error markers ("llm error", "executor error", "clickbyax",
// "screen-capture-failed"), ignoring letter case.
bool isExecutionErrorText(std::string_view text);

// The text names a failure: "error", "failed", "missing" or "block" as a whole word, ignoring
// letter case. Letters and digits make up words, so "dismissing" and "blocked" name none, while
// "screen-capture-failed" and "policy_block" do.
bool mentionsFailure(std::string_view text);

// The apology for an observation whose trimmed text names a failure; empty otherwise.
std::string highDemandNoticeText(const Observation& observation);

// The step-result line for an observation, or empty when it gives none: "Action executed",
// fixed phrases and question or status-note steps give none; an internal error text gives the
// generic line when it mentions "error", "failed" or "missing", else none.
std::string userFacingText(const Observation& observation);

// Hands out the apology at most once per batch and logs the text of every observation that
// names a failure, so the real cause stays visible to a developer. A batch begins when a run
// starts and when a decision turn begins (the phase becomes "planning").
class HighDemandNotices {
 public:
  explicit HighDemandNotices(DiagnosticWriter log = directDiagnostics(), const Clock& clock = Clock::system());

  // The apology to queue for this observation, or empty.
  std::string noticeFor(const Observation& observation);

  // Something in the transcript told the user how the run went (an error line, a report).
  void noteFailureTold() { failureToldInRun_ = true; }

  void runStateChanged(const PublishedRunState& previous, const PublishedRunState& current);

  // The apology, once, when the run has ended in failure and nothing in the transcript said so
  // since it started (a run's own failure text often names no failure word, so no step apology
  // came); empty otherwise. Asked once the run's last reports are in.
  std::string runFailureNotice();

 private:
  DiagnosticWriter log_;
  const Clock& clock_;
  bool shownInBatch_ = false;
  bool failureToldInRun_ = false;
  bool runEndedInFailure_ = false;
};

}  // namespace kestrune
