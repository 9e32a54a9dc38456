/*
 * Renders the device-side prompt sections from a decision request and reads action parameters.
 * renderPreviousDecisions takes the last three decisions and labels them by age. It renders each
 * one through renderDecisionEntry and renderPlannedAction and indents them under one wrapper; only
 * the latest entry carries its thought process. renderPersistentNotes writes each kept note with
 * its step. Values pass through xmlEscapedOrNull, so blank or missing text shows as the word null,
 * and pointer actions drop their application and confidence parameters.
 */
#include "backend/decision/decision_models.h"

#include <algorithm>
#include <array>

#include "backend/decision/decision_texts.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// How many of the most recent decisions are rendered; ageLabels has names for at most this many.
constexpr std::size_t kPreviousDecisionWindow = 3;
constexpr std::string_view kParameterIndent = "                ";  // 16 spaces

// Kinds whose target is a point on the screen: their application and confidence parameters
// say nothing the model needs to see again.
constexpr std::array<std::string_view, 5> kPointerActionKinds = {
    "mouseLeftClick", "mouseRightClick", "mouseDoubleLeftClick", "mouseDragAndDrop", "scrollUpDown"};

// Function-local static so the set is built once on first use; the transparent less<> lets
// renderParameterLine look up a string_view key without building a string.
const std::set<std::string, std::less<>>& pointerOmittedKeys() {
  static const std::set<std::string, std::less<>> omitted = {
      std::string(keys::app), std::string(keys::bundleID), std::string(keys::targetApp),
      std::string(keys::confidence)};
  return omitted;
}

const std::set<std::string, std::less<>>& noOmittedKeys() {
  static const std::set<std::string, std::less<>> none;
  return none;
}

bool isPointerActionKind(std::string_view actionType) {
  return std::find(kPointerActionKinds.begin(), kPointerActionKinds.end(), actionType) !=
         kPointerActionKinds.end();
}

// Skips past each replacement so it is never rescanned: without that, replacing & with &amp; would
// find the new & forever.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::optional<std::string> parameterValue(const ParameterMap& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

// The trimmed text is what is returned, so a value of ' hi ' gives 'hi' and a value of only spaces
// gives nullopt.
std::optional<std::string> nonBlankParameter(const ParameterMap& parameters, std::string_view key) {
  const auto value = parameterValue(parameters, key);
  if (!value) return std::nullopt;
  std::string trimmed = text::trimWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string Decision::DirectAction::displayText(const std::optional<DirectAction>& action) {
  if (!action) return std::string();
  // Keys are tried in this order, so an action with a blank intent and a message 'Saved' shows
  // 'Saved'; with none of them non-blank it falls back to the kind name.
  for (std::string_view key : {keys::intent, keys::message, keys::question, keys::text, keys::command}) {
    if (auto value = nonBlankParameter(action->parameters, key)) return *value;
  }
  return action->actionType;
}

std::string Decision::DirectAction::reasonText(const std::optional<DirectAction>& action) {
  if (!action) return std::string();
  if (auto reason = nonBlankParameter(action->parameters, keys::reason)) return *reason;
  return text::trimWhitespaceAndNewlines(action->intent);
}

DecisionRequest DecisionRequest::addingRetryFeedback(std::string_view newFeedback) const {
  std::vector<std::string_view> kept;
  // Example: feedback 'A' plus new 'B' gives 'A', a blank line, then 'B'; no feedback plus a blank
  // new text gives an empty string, not nullopt.
  if (feedback && !text::isBlank(*feedback)) kept.push_back(*feedback);
  if (!text::isBlank(newFeedback)) kept.push_back(newFeedback);
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += "\n\n";
    joined += kept[i];
  }
  DecisionRequest copy = *this;
  copy.feedback = std::move(joined);
  return copy;
}

// Labels run oldest to latest to match the window's order; any count other than one or two gets
// all three.
std::vector<std::string> ageLabels(std::size_t count) {
  if (count == 1) return {"latest"};
  if (count == 2) return {"oldest", "latest"};
  return {"oldest", "middle", "latest"};
}

std::string indentLines(std::string_view text, std::string_view prefix) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Empty lines keep their line break but get no prefix: 'a', empty, 'b' with two spaces becomes
    // '  a', empty, '  b'.
    if (!line.empty()) {
      out += prefix;
      out += line;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// Splits on Unicode white space and line breaks and joins the pieces with single spaces: ' a ', a
// line break, ' b ' becomes 'a b'; text of only spaces becomes the empty string, which
// xmlEscapedOrNull then shows as null.
std::optional<std::string> collapseWhitespace(const std::optional<std::string>& input) {
  if (!input) return std::nullopt;
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  for (char32_t cp : text::toUTF32(*input)) {
    if (text::isWhiteSpace(cp) || text::isNewline(cp)) {
      flush();
    } else {
      text::appendUTF8(piece, cp);
    }
  }
  flush();
  return out;
}

std::string xmlEscapedOrNull(const std::optional<std::string>& input) {
  if (!input) return "null";
  std::string s = text::trimWhitespaceAndNewlines(*input);
  if (s.empty()) return "null";
  // The ampersand goes first; done later, it would turn the &lt; just written into &amp;lt;.
  replaceAll(s, "&", "&amp;");
  replaceAll(s, "<", "&lt;");
  replaceAll(s, ">", "&gt;");
  return s;
}

void sortParametersByKey(std::vector<std::pair<std::string, std::string>>& parameters) {
  std::stable_sort(parameters.begin(), parameters.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<std::string> renderParameterLine(std::string_view key, std::string_view value,
                                               const std::set<std::string, std::less<>>& omittedKeys) {
  // Omitted keys and blank values give no line at all; the value passed on is already non-blank,
  // so it never renders as null.
  if (omittedKeys.find(key) != omittedKeys.end()) return std::nullopt;
  std::string trimmed = text::trimWhitespaceAndNewlines(value);
  if (trimmed.empty()) return std::nullopt;
  std::string line(kParameterIndent);
  line += '<';
  line += key;
  line += '>';
  line += xmlEscapedOrNull(trimmed);
  line += "</";
  line += key;
  line += '>';
  return line;
}

std::string renderPlannedAction(const Decision& decision) {
  if (!decision.directAction) {
    return "              <planned_action>\n"
           "                <actionType>null</actionType>\n"
           "                <intent>null</intent>\n"
           "              </planned_action>";
  }
  const auto& action = *decision.directAction;
  std::vector<std::string> lines;
  lines.emplace_back(decision_texts::plannedActionOpening);
  lines.push_back(std::string(kParameterIndent) + "<actionType>" + xmlEscapedOrNull(action.actionType) +
                  "</actionType>");

  // Pointer kinds target a screen point, so their app, bundle, target-app and confidence keys are
  // dropped; every other kind keeps all its keys.
  const auto& omitted = isPointerActionKind(action.actionType) ? pointerOmittedKeys() : noOmittedKeys();
  std::vector<std::pair<std::string, std::string>> pairs(action.parameters.begin(), action.parameters.end());
  sortParametersByKey(pairs);
  std::vector<std::string> parameterLines;
  for (const auto& [key, value] : pairs) {
    if (auto line = renderParameterLine(key, value, omitted)) parameterLines.push_back(std::move(*line));
  }
  // The parameters wrapper appears only when at least one line survived omission and blank
  // filtering.
  if (!parameterLines.empty()) {
    lines.push_back(std::string(kParameterIndent) + "<parameters>");
    for (auto& line : parameterLines) lines.push_back(std::move(line));
    lines.push_back(std::string(kParameterIndent) + "</parameters>");
  }
  lines.emplace_back(decision_texts::plannedActionClosing);

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string renderDecisionEntry(const std::optional<std::string>& ageLabel, bool includeThoughtProcess,
                                const Decision& decision) {
  std::string out(decision_texts::decisionEntryOpening);
  if (ageLabel) {
    out += " age=\"";
    out += *ageLabel;
    out += '"';
  }
  out += ">\n\n";
  out += renderPlannedAction(decision);
  if (includeThoughtProcess) {
    out += "\n\n<thought_process>";
    out += xmlEscapedOrNull(collapseWhitespace(decision.thoughtProcess));
    out += "</thought_process>";
  }
  out += decision_texts::decisionEntryClosing;
  return out;
}

std::optional<std::string> renderPreviousDecisions(const DecisionRequest& request) {
  const auto& all = request.previousDecisions;
  if (all.empty()) return std::nullopt;
  // Example: five decisions give count 3 and first 2, so entries 2, 3 and 4 are rendered as
  // oldest, middle and latest, and only entry 4 shows its thought process.
  const std::size_t count = std::min(all.size(), kPreviousDecisionWindow);
  const std::size_t first = all.size() - count;
  const auto labels = ageLabels(count);

  std::vector<std::string> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string entry = renderDecisionEntry(labels[i], i + 1 == count, all[first + i]);
    if (entry.empty()) continue;
    entries.push_back(indentLines(entry, "  "));
  }
  if (entries.empty()) return std::nullopt;

  std::string out = "<previous_decisions>\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += entries[i];
  }
  out += "\n</previous_decisions>";
  return out;
}

std::optional<std::string> renderPersistentNotes(const DecisionRequest& request) {
  if (request.persistentNotes.empty()) return std::nullopt;
  // Only each note's step and value are rendered; its topic is not, and a missing or blank value
  // shows as null.
  std::string out = "<persistent_notes>\n<!-- Notes you wrote yourself in earlier steps, marked as important to remember -->\n";
  for (std::size_t i = 0; i < request.persistentNotes.size(); ++i) {
    const auto& note = request.persistentNotes[i];
    if (i > 0) out += '\n';
    out += "<note step=\"";
    out += numbers::integerText(static_cast<long long>(note.step));
    out += "\">\n  ";
    out += xmlEscapedOrNull(note.value);
    out += "\n</note>";
  }
  out += "\n</persistent_notes>";
  return out;
}

}  // namespace kestrune
