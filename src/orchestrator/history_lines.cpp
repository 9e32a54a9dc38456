/*
 * Turns executed steps into one-line history texts for memory requests and cuts outcome texts down
 * to a summary clause. Each line is built from labelled parts joined by a separator that only goes
 * between parts, and the primary parameter is the first present key in an order chosen by the
 * action kind. The outcome summary strips the outcome label and raw name, drops boilerplate
 * refusals, and for launch failures and rejected scroll directions keeps only a slice located by a
 * case-insensitive search that maps its match back to the original bytes.
 */
#include "orchestrator/history_lines.h"

#include <map>

#include "foundation/action_vocabulary.h"
#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"
#include "orchestrator/outcome_texts.h"

namespace kestrune {
namespace {

namespace ot = outcome_texts;

using Parameters = std::map<std::string, std::string>;

// The value of the first key the map holds (even when blank); the empty text when none.
std::string firstPresent(const Parameters& parameters, std::initializer_list<std::string_view> keysInOrder) {
  // Keys are tried in order and a present but blank value still wins, so the result can be empty
  // while a later key holds text; the caller then drops the part.
  for (std::string_view key : keysInOrder) {
    const auto it = parameters.find(std::string(key));
    if (it != parameters.end()) return it->second;
  }
  return std::string();
}

std::string primaryParameter(const ActionStep& step, ActionType::Kind kind) {
  switch (kind) {
    case ActionType::Kind::scrollUpDown:
      // What the scroll was for, as for the other kinds; its area is only numbers.
      return firstPresent(step.parameters, {keys::intent});
    // A drag prefers the source intent, then the target intent, then the two labels.
    case ActionType::Kind::mouseDragAndDrop:
      return firstPresent(step.parameters, {keys::fromIntent, keys::toIntent, keys::fromLabel, keys::toLabel});
    default:
      return firstPresent(step.parameters, {keys::intent, keys::plannedDisplayText, keys::label});
  }
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Where the lower-case needle first occurs in the text under Unicode lower-casing: the byte range
// of the matching code points in the original text.
std::optional<std::pair<std::size_t, std::size_t>> findIgnoringCase(std::string_view haystack,
                                                                     std::string_view lowerNeedle) {
  // An empty needle matches at the start with an empty range.
  if (lowerNeedle.empty()) return std::pair<std::size_t, std::size_t>{0, 0};
  // Lower-case code point by code point, remembering for each lowered byte the original code
  // point's byte range.
  std::string lowered;
  std::vector<std::pair<std::size_t, std::size_t>> origin;
  // Text that is not valid UTF-8 is not decoded; only ASCII letters are folded, so found byte
  // positions stay the same as in the original.
  if (!text::isValidUTF8(haystack)) {
    // Ill-formed input: ASCII letters only, byte for byte.
    std::string folded(haystack);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::size_t at = folded.find(lowerNeedle);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair<std::size_t, std::size_t>{at, at + lowerNeedle.size()};
  }
  std::size_t offset = 0;
  for (char32_t cp : text::toUTF32(haystack)) {
    std::string one;
    text::appendUTF8(one, cp);
    const std::string low = text::lowercased(one);
    // Lowering can change a code point's byte length, so origin is indexed by lowered byte and
    // each lowered byte stores the byte range of the code point it came from.
    for (std::size_t i = 0; i < low.size(); ++i) origin.emplace_back(offset, offset + one.size());
    lowered += low;
    offset += one.size();
  }
  std::size_t from = 0;
  while (true) {
    const std::size_t at = lowered.find(lowerNeedle, from);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t last = at + lowerNeedle.size() - 1;
    // The match must cover whole original code points.
    const bool startsClean = at == 0 || origin[at - 1] != origin[at];
    const bool endsClean = last + 1 == lowered.size() || origin[last + 1] != origin[last];
    // The returned range runs from the first byte of the first matched code point to the end of
    // the last one, in the original text.
    if (startsClean && endsClean) return std::pair<std::size_t, std::size_t>{origin[at].first, origin[last].second};
    from = at + 1;
  }
}

void appendPart(std::string& line, std::string_view label, std::string_view value) {
  // The separator goes only before a part that follows another, so the first part has none.
  if (!line.empty()) line += ot::historySeparator;
  line += label;
  line += value;
}

}  // namespace

std::string singleLineText(std::string_view value) {
  return cleanLogMessage(text::trimWhitespaceAndNewlines(value));
}

std::string executedStepsHistoryText(const ExecutedBatchStep& executed) {
  const ActionStep& step = executed.step;
  const ActionType::Kind kind = ActionType::fromRawValue(step.actionType).kind();
  std::string line;
  appendPart(line, ot::historyIndexLabel, numbers::integerText(static_cast<long long>(executed.index)));
  appendPart(line, ot::historyActionLabel, step.actionType);

  // The primary value is cleaned to one line; when nothing is left the part is dropped.
  if (std::string primary = singleLineText(primaryParameter(step, kind)); !primary.empty()) {
    appendPart(line, ot::historyPrimaryLabel, primary);
  }
  // Only a scroll step reports its direction, and a blank direction is skipped.
  if (kind == ActionType::Kind::scrollUpDown) {
    const auto it = step.parameters.find(std::string(keys::direction));
    if (it != step.parameters.end() && !text::isBlank(it->second)) {
      appendPart(line, ot::historyDirectionLabel, singleLineText(it->second));
    }
  }
  if (std::string app = singleLineText(firstPresent(step.parameters, {keys::app})); !app.empty()) {
    appendPart(line, ot::historyAppLabel, app);
  }
  // The step text is not passed through singleLineText, so any line breaks in it stay in the
  // history line.
  if (!text::isBlank(step.text)) appendPart(line, ot::historyStepTextLabel, step.text);

  // Failure details appear only for a failed step; the failed status is appended with an empty
  // value, so only its label shows.
  if (!executed.outcome.succeeded) {
    appendPart(line, ot::historyFailedStatus, "");
    if (std::string outcome = text::trimWhitespaceAndNewlines(executed.outcome.summary); !outcome.empty()) {
      appendPart(line, ot::historyOutcomeLabel, outcome);
    }
    std::string observed = text::trimWhitespaceAndNewlines(executed.observation.text);
    // An observation equal to the high-demand refusal is left out of the line.
    if (!observed.empty() && observed != ot::highDemandRefusal) {
      appendPart(line, ot::historyObservationLabel, observed);
    }
  }
  return line;
}

std::vector<std::string> executedStepLines(const std::vector<ExecutedBatchStep>& steps) {
  std::vector<std::string> lines;
  lines.reserve(steps.size());
  for (const auto& step : steps) lines.push_back(executedStepsHistoryText(step));
  return lines;
}

std::optional<ExecutedBatchStep> lastExecutedBatchStep(const std::vector<ExecutedBatchStep>& steps) {
  if (steps.empty()) return std::nullopt;
  return steps.back();
}

bool isBoilerplateOutcomeText(std::string_view value) {
  // The boilerplate texts are compared against the lower-cased value, so they match only as
  // lower-case prefixes.
  const std::string lower = text::lowercased(value);
  return startsWith(lower, ot::boilerplateRefusal) || startsWith(lower, ot::boilerplateFailedRefusal);
}

std::string outcomeSummaryText(std::string_view outcomeText) {
  // Without the outcome label and the outcome's raw name.
  std::string t = text::trimWhitespaceAndNewlines(outcomeText);
  // For text starting with the outcome prefix, everything up to and including the first colon
  // after it is removed; without a colon the rest after the prefix is kept whole.
  if (startsWith(t, ot::outcomeWithDetailPrefix)) {
    std::string rest = t.substr(ot::outcomeWithDetailPrefix.size());
    if (const std::size_t colon = rest.find(':'); colon != std::string::npos) rest.erase(0, colon + 1);
    t = text::trimWhitespaceAndNewlines(rest);
  }
  if (isBoilerplateOutcomeText(t)) return std::string();

  const std::string lower = text::lowercased(t);
  // For a launch failure the text after the marker is returned; with no marker, or nothing after
  // it, the whole trimmed text is kept. The marker's range refers to the bytes of t.
  if (startsWith(lower, ot::launchFailureBeginning)) {
    if (auto marker = findIgnoringCase(t, ot::launchFailureMarker)) {
      std::string after = text::trimWhitespaceAndNewlines(std::string_view(t).substr(marker->second));
      if (!after.empty()) return after;
    }
  }
  // The boilerplate and launch checks run first; an empty text passes them and comes out empty
  // here.
  if (t.empty()) return std::string();

  // For a rejected scroll direction the text after the closing quote is kept, cut before the
  // allowed-values marker; with no closing quote or nothing left, the fixed hint is returned.
  if (startsWith(lower, ot::scrollDirectionBeginning)) {
    const std::size_t quoteEnd = t.find(ot::quotedNameEnd);
    if (quoteEnd != std::string::npos) {
      std::string kept = text::trimWhitespaceAndNewlines(std::string_view(t).substr(quoteEnd + ot::quotedNameEnd.size()));
      if (auto marker = findIgnoringCase(kept, ot::allowedValuesMarker)) {
        kept = text::trimWhitespaceAndNewlines(std::string_view(kept).substr(0, marker->first));
      }
      if (!kept.empty()) return kept;
    }
    return std::string(ot::scrollDirectionHint);
  }
  return t;
}

}  // namespace kestrune
