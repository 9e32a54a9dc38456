#pragma once

// The decision module's records: the decision it answers with (Decision), the request
// of one turn (DecisionRequest), and the prompt sections rendered on the device from earlier
// decisions and from the notes the model asked to keep.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/action_vocabulary.h"
#include "observation/screenshot_frame.h"

namespace kestrune {

// A note that the model asked to keep, with the turn at which it was written.
struct PersistentNote {
  int64_t step = 0;
  std::optional<std::string> topic;
  std::optional<std::string> value;

  bool operator==(const PersistentNote&) const = default;
};


struct Decision {
  struct DirectAction {
    // The kind name as the model wrote it, trimmed; never empty.
    std::string actionType;
    ParameterMap parameters;
    // The first non-blank of "intent", "reason", "message", "question", trimmed; else actionType.
    std::string intent;

    bool operator==(const DirectAction&) const = default;

    // The two texts of a planned step: what it does and why.
    static std::string displayText(const std::optional<DirectAction>& action);
    static std::string reasonText(const std::optional<DirectAction>& action);
  };

  struct ImportantInfoForFutureSteps {
    std::optional<std::string> topic;
    std::optional<std::string> value;

    bool operator==(const ImportantInfoForFutureSteps&) const = default;
  };

  std::optional<DirectAction> directAction;
  std::optional<std::string> thoughtProcess;
  std::optional<ImportantInfoForFutureSteps> importantInfoForFutureSteps;

  bool operator==(const Decision&) const = default;
};

struct DecisionRequest {
  std::string command;                             // "cm"
  int64_t stepNumber = 0;                          // "sp"
  std::vector<std::string> memoryTexts;            // "mh"
  std::vector<Decision> previousDecisions; // "pd", oldest first
  std::vector<PersistentNote> persistentNotes;  // "pt"
  std::optional<std::string> shellContext;         // "sc"
  std::optional<std::string> userAnswer;               // "la"
  std::optional<std::string> scrollContext;        // "sx"
  std::optional<std::string> feedback;             // "fx"
  std::optional<std::string> pointerLocation;               // "cx"
  ScreenshotContext screenshots;           // "sr": "b4" before, "c4" current

  // A copy whose feedback joins the current feedback and the new one (each kept only when it
  // has content, untrimmed) with a blank line; the empty text when neither has content.
  DecisionRequest addingRetryFeedback(std::string_view newFeedback) const;
};

// The "pd" section: the last three decisions; nullopt when there is none.
std::optional<std::string> renderPreviousDecisions(const DecisionRequest& request);
// The "pt" section; nullopt when there is no note.
std::optional<std::string> renderPersistentNotes(const DecisionRequest& request);
std::string renderDecisionEntry(const std::optional<std::string>& ageLabel, bool includeThoughtProcess,
                                const Decision& decision);
std::string renderPlannedAction(const Decision& decision);
std::optional<std::string> renderParameterLine(std::string_view key, std::string_view value,
                                               const std::set<std::string, std::less<>>& omittedKeys);

// The value under key, or nullopt when the map has none.
std::optional<std::string> parameterValue(const ParameterMap& parameters, std::string_view key);
// The value under key trimmed of white space and line breaks; nullopt when missing or blank.
std::optional<std::string> nonBlankParameter(const ParameterMap& parameters, std::string_view key);

std::vector<std::string> ageLabels(std::size_t count);
std::string indentLines(std::string_view text, std::string_view prefix);
std::optional<std::string> collapseWhitespace(const std::optional<std::string>& text);
std::string xmlEscapedOrNull(const std::optional<std::string>& text);
void sortParametersByKey(std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace kestrune
