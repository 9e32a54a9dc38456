/*
 * Classifies assistant and step texts with fixed lists: a case-insensitive whole-text match
 * against the canned phrases, substring markers for internal errors, and whole-word failure words
 * judged over code points. userFacingText and highDemandNoticeText apply these to one observation
 * at a time. HighDemandNotices adds three flags, updated by runStateChanged, that limit the step
 * apology to once per batch and give one apology at the end of a failed run that nothing had
 * reported. Its diagnostic lines go through the injected writer, stamped by the injected clock.
 */
#include "app/model/assistant_text_filters.h"

#include <array>
#include <utility>

#include "foundation/action_vocabulary.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// Holding the apology here makes userFacingText give no line for an observation that repeats it.
constexpr std::array<std::string_view, 7> kCannedPhrases = {
    highDemandApologyText,
    "That didn't work. Trying a different way.",
    "That didn't work \u2014 trying a different approach.",
    "We're currently experiencing high demand. Please try again in a moment.",
    "Working on it.",
    "I need your confirmation.",
    "Something went wrong. Please try again later.",
};

constexpr std::array<std::string_view, 4> kExecutionErrorMarkers = {"llm error", "executor error", "clickbyax",
                                                                    "screen-capture-failed"};

// UTF-32, so a word boundary is judged per code point and a non-ASCII letter next to a word joins
// it.
constexpr std::array<std::u32string_view, 4> kFailureWords = {U"error", U"failed", U"missing", U"block"};

constexpr std::array<std::string_view, 3> kExecutionErrorWords = {"error", "failed", "missing"};

// Both sides are lowercased, then compared with text::canonicallyEqual.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return text::canonicallyEqual(text::lowercased(a), text::lowercased(b));
}

bool isWordCharacter(char32_t cp) { return text::isAlphabetic(cp) || text::hasNumericType(cp); }

// Each occurrence is tried, searching again one position past the last, so an embedded hit does
// not hide a later whole one. Example: in "blocked block" the hit at 0 is followed by 'e', but the
// hit at 8 is bounded by a space and the end, so the result is true.
bool containsWholeWord(std::u32string_view haystack, std::u32string_view word) {
  for (std::size_t at = haystack.find(word); at != std::u32string_view::npos; at = haystack.find(word, at + 1)) {
    const bool startsWord = at == 0 || !isWordCharacter(haystack[at - 1]);
    const std::size_t end = at + word.size();
    const bool endsWord = end == haystack.size() || !isWordCharacter(haystack[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

bool isCannedAssistantText(std::string_view text) {
  for (std::string_view phrase : kCannedPhrases)
    if (equalsIgnoringCase(text, phrase)) return true;
  return false;
}

// A plain substring test, so "Executor Error: timeout" and any text containing "clickbyax" both
// match.
bool isExecutionErrorText(std::string_view text) {
  const std::string lower = text::lowercased(text);
  for (std::string_view marker : kExecutionErrorMarkers)
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

bool mentionsFailure(std::string_view text) {
  const std::u32string lower = text::toUTF32(text::lowercased(text));
  for (std::u32string_view word : kFailureWords)
    if (containsWholeWord(lower, word)) return true;
  return false;
}

std::string highDemandNoticeText(const Observation& observation) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(observation.text);
  // Whitespace-only text never gives an apology.
  if (trimmed.empty() || !mentionsFailure(trimmed)) return {};
  return std::string(highDemandApologyText);
}

// The checks run in order: "Action executed", canned phrases, question and status-note receipts,
// then internal errors. Example: "LLM error: timeout" holds a marker and "error", so it gives the
// generic line. "clickbyax returned 0" holds a marker but none of the words, so it gives nothing.
std::string userFacingText(const Observation& observation) {
  std::string candidate = text::trimWhitespaceAndNewlines(observation.text);
  if (equalsIgnoringCase(candidate, actionExecutedText)) return {};
  if (isCannedAssistantText(candidate)) return {};
  if (observation.receipt) {
    const ActionType::Kind kind = ActionType::fromRawValue(observation.receipt->actionName).kind();
    if (kind == ActionType::Kind::inputNeeded || kind == ActionType::Kind::statusNote) return {};
  }
  if (!isExecutionErrorText(candidate)) return candidate;
  const std::string lower = text::lowercased(candidate);
  // A substring test, unlike mentionsFailure's whole words.
  for (std::string_view word : kExecutionErrorWords)
    if (lower.find(word) != std::string::npos) return std::string(executionErrorLineText);
  return {};
}

HighDemandNotices::HighDemandNotices(DiagnosticWriter log, const Clock& clock) : log_(std::move(log)), clock_(clock) {}

// Every failure-naming observation is logged, with shown=false for repeats in a batch.
// failureToldInRun_ is set even then, so runFailureNotice adds nothing after a step apology.
std::string HighDemandNotices::noticeFor(const Observation& observation) {
  std::string notice = highDemandNoticeText(observation);
  if (notice.empty()) return {};
  const bool show = !shownInBatch_;
  shownInBatch_ = true;
  failureToldInRun_ = true;
  if (log_) {
    log_(LogChannel::s, "[" + timestampString(clock_.now()) + "] STEP_FAILURE_NOTICE shown=" +
                            (show ? "true" : "false") + " text=" + cleanLogMessage(observation.text));
  }
  return show ? notice : std::string();
}

// Example: from idle to running in planning, both the batch and the run flags reset. Entering the
// error phase marks the run failed until the next run starts.
void HighDemandNotices::runStateChanged(const PublishedRunState& previous, const PublishedRunState& current) {
  const bool runStarted = current.isRunning && !previous.isRunning;
  const bool turnStarted = current.phase == RunPhase::planning && previous.phase != RunPhase::planning;
  if (runStarted || turnStarted) shownInBatch_ = false;
  if (runStarted) failureToldInRun_ = runEndedInFailure_ = false;
  if (current.phase == RunPhase::error && previous.phase != RunPhase::error) runEndedInFailure_ = true;
}

std::string HighDemandNotices::runFailureNotice() {
  // std::exchange marks the failure as told, so a second call returns empty.
  if (!runEndedInFailure_ || std::exchange(failureToldInRun_, true)) return {};
  if (log_) log_(LogChannel::s, "[" + timestampString(clock_.now()) + "] RUN_FAILURE_NOTICE shown=true");
  return std::string(highDemandApologyText);
}

}  // namespace kestrune
