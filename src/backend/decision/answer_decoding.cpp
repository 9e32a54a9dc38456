/*
 * Decodes the decision module's answer text into a Decision. parseDecision extracts and parses the
 * JSON object and flattens its "parameters" object into a text map with decisionDictionary. It
 * then validates the action through validateDecidedAction and builds the Decision from the intent,
 * the optional note and the reasoning read from the usage record. Validation gathers every problem
 * into one list and throws a single DecisionError joining them all, so one answer reports all its
 * faults at once. When a coordinate lies off the grid, the failure becomes rejectedAnswer carrying
 * retry feedback built in coordinate_validation.
 */
#include "backend/decision/answer_decoding.h"

#include "backend/decision/coordinate_validation.h"
#include "backend/decision/decision_texts.h"
#include "foundation/action_vocabulary.h"
#include "foundation/coordinate_resolver.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune::DecisionModule {
namespace {

// Used both when actionType is missing or blank and when parameters is missing or not an object,
// so either fault sends the model the same instruction.
constexpr std::string_view kMissingKeysMessage =
    "Your previous output was missing actionType or parameters. Return valid JSON only, following the exact "
    "schema you were given.";

// Blank means nonBlankParameter finds no usable text for the key; this is how the empty text
// stored for a JSON null reads as missing.
bool isBlankParameter(const ParameterMap& parameters, std::string_view key) {
  return !nonBlankParameter(parameters, key);
}

// Compact JSON with sorted keys; nullopt when the value cannot be written.
std::optional<std::string> compactJSON(const json::Value& value) {
  // Any exception from the writer is swallowed so decisionDictionary never fails; its callers then
  // store the empty text instead.
  try {
    return json::write(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void appendNumberProblem(std::vector<std::string>& problems, std::string_view key) {
  problems.push_back("parameter \"" + std::string(key) + "\" must be a number");
}

// A coordinate that is given must be number text; a missing one is the required check's concern.
void appendNumberIfGiven(std::vector<std::string>& problems, const ParameterMap& parameters, std::string_view key) {
  // Skipping a blank key keeps a missing drag coordinate from being reported twice, once as
  // missing and once as not a number.
  if (isBlankParameter(parameters, key)) return;
  if (!numberParameter(parameterValue(parameters, key))) appendNumberProblem(problems, key);
}

// A blank confidence is left to the required-parameter check. The negated range test would also
// reject a NaN, since every comparison with NaN is false; for example 1.5 fails while 0 and 1
// pass.
void appendConfidenceRange(std::vector<std::string>& problems, const ParameterMap& parameters) {
  const auto raw = parameterValue(parameters, keys::confidence);
  const auto c = numberParameter(raw);
  if (c) {
    if (!(*c >= 0 && *c <= 1)) problems.push_back("parameter \"confidence\" must be between 0 and 1");
  } else if (!isBlankParameter(parameters, keys::confidence)) {
    appendNumberProblem(problems, keys::confidence);
  }
}

// The rectangle is resolved for real against the main display; the result is discarded, because
// only whether the resolver throws matters. Its message is reported as given, and any other
// exception type propagates.
void appendScrollRectangle(std::vector<std::string>& problems, const ParameterMap& parameters,
                           platform::Display& display) {
  try {
    (void)CoordinateResolver::resolveFromPayload(parameters, display.mainDisplayID(), display);
  } catch (const CoordinateResolverError& e) {
    problems.push_back(e.description());
  }
}

// Called only with a non-empty list. One problem is returned as it stands; two become "found 2
// problems: (1) first; (2) second".
std::string joinedProblems(const std::vector<std::string>& problems) {
  if (problems.size() == 1) return problems.front();
  std::string out = "found " + numbers::integerText(static_cast<unsigned long long>(problems.size())) + " problems: ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) out += "; ";
    out += '(';
    out += numbers::integerText(static_cast<unsigned long long>(i + 1));
    out += ") ";
    out += problems[i];
  }
  return out;
}

// Extracts the answer's object and reads it, repairing it only when it does not read as it
// stands; throws invalidAnswer with the syntax check's line and column when it still fails.
json::Value parseAnswerValue(std::string_view answer) {
  ModelAnswerJSON parsed = parseModelAnswerJSON(answer);
  // parseModelAnswerJSON reports failure as an empty value, and its errorMessage becomes the
  // message of invalidAnswer.
  if (!parsed.value) throw DecisionError::invalidAnswer(std::move(parsed.errorMessage));
  return std::move(*parsed.value);
}

}  // namespace

// Booleans become "true" or "false", which booleanParameter reads back. Null, objects and arrays
// give nullopt, and decisionDictionary handles those itself.
std::optional<std::string> anyToText(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return std::string(value.get<bool>() ? "true" : "false");
  // A number keeps its own text, the same that the coordinate resolver repeats in its messages.
  if (value.is_number()) return CoordinateResolver::rawAxisText(CoordinateResolver::AxisValue(value));
  return std::nullopt;
}

// Keys are tried in the order given. A key that is present but holds a non-text value, such as an
// object, is skipped rather than ending the search.
std::optional<std::string> firstText(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const auto* v = json::member(object, key)) {
      if (auto text = anyToText(*v)) return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> trimmedText(const json::Value& object, std::string_view key) {
  const auto* v = json::member(object, key);
  if (v == nullptr) return std::nullopt;
  const auto raw = anyToText(*v);
  if (!raw) return std::nullopt;
  std::string trimmed = text::trimWhitespaceAndNewlines(*raw);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<double> numberParameter(const std::optional<std::string>& value) { return numberValue(value); }

// A missing value becomes the empty word, which matches neither list and gives nullopt; for
// example " Yes " gives true and "2" gives nullopt.
std::optional<bool> booleanParameter(const std::optional<std::string>& value) {
  const std::string word = value ? text::lowercased(text::trimWhitespaceAndNewlines(*value)) : std::string();
  if (word == "true" || word == "yes" || word == "1") return true;
  if (word == "false" || word == "no" || word == "0") return false;
  return std::nullopt;
}

// Every blank required key, in the listed order, goes into one problem; two blank keys produce a
// single "missing parameters" entry naming both, separated by a comma.
void appendMissingParameters(std::vector<std::string>& problems, const ParameterMap& parameters,
                             std::initializer_list<std::string_view> required) {
  std::string missing;
  for (std::string_view key : required) {
    if (!isBlankParameter(parameters, key)) continue;
    if (!missing.empty()) missing += ", ";
    missing += key;
  }
  if (!missing.empty()) problems.push_back("missing parameters " + missing);
}

void appendMissingTarget(std::vector<std::string>& problems, const ParameterMap& parameters) {
  // Either the app name or the bundle ID is enough; only both being blank is a problem.
  if (isBlankParameter(parameters, keys::app) && isBlankParameter(parameters, keys::bundleID))
    problems.push_back("missing app or bundleID");
}

// The first non-blank of intent, reason, message and question wins, in that order. parseDecision
// passes the action type as the fallback, so an action with none of them still gets an intent.
std::string intentText(const ParameterMap& parameters, std::string_view fallback) {
  for (std::string_view key : {keys::intent, keys::reason, keys::message, keys::question}) {
    if (auto value = nonBlankParameter(parameters, key)) return std::move(*value);
  }
  return std::string(fallback);
}

// A note is kept only when its topic or its value has non-blank text; a missing note, a
// non-object, or an object with both blank gives nullopt.
std::optional<Decision::ImportantInfoForFutureSteps> importantInfo(const json::Value* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  Decision::ImportantInfoForFutureSteps info{trimmedText(*value, decision_texts::noteTopicKey),
                                                     trimmedText(*value, decision_texts::noteValueKey)};
  if (!info.topic && !info.value) return std::nullopt;
  return info;
}

// Flattens each parameter to text: strings, booleans and numbers through anyToText, objects and
// arrays as compact JSON, and anything else, such as null, as the empty text.
ParameterMap decisionDictionary(const json::Value& parameters) {
  ParameterMap map;
  if (!parameters.is_object()) return map;
  for (const auto& [key, value] : parameters.items()) {
    // A targetApp object is unpacked so that appendMissingTarget can see its contents: the name is
    // stored under both app and targetApp, and the bundle ID under bundleID. When no name is
    // found, the whole object is kept as JSON under targetApp.
    if (key == keys::targetApp && value.is_object()) {
      if (auto name = firstText(value, {decision_texts::targetNameKey, decision_texts::targetAppKey})) {
        map[std::string(keys::app)] = *name;
        map[key] = *name;
      }
      if (auto bundle = firstText(value, {keys::bundleID, decision_texts::alternativeBundleKey}))
        map[std::string(keys::bundleID)] = *bundle;
      if (map.find(key) == map.end()) map[key] = compactJSON(value).value_or(std::string());
    } else if (auto textValue = anyToText(value)) {
      map[key] = std::move(*textValue);
    } else if (auto written = (value.is_object() || value.is_array()) ? compactJSON(value) : std::nullopt) {
      map[key] = std::move(*written);
    } else {
      // A null stands for no value: stored empty so that a required parameter reads as missing.
      map[key] = std::string();
    }
  }
  return map;
}

void validateDirectAction(std::string_view actionType, const ParameterMap& parameters, platform::Display& display) {
  std::vector<std::string> problems;
  const ActionType kind = ActionType::fromRawValue(actionType);
  switch (kind.kind()) {
    // Clicks check x and y for number text even when they are blank, so a missing click coordinate
    // is reported as both missing and not a number; drags use appendNumberIfGiven instead.
    case ActionType::Kind::mouseLeftClick:
    case ActionType::Kind::mouseRightClick:
    case ActionType::Kind::mouseDoubleLeftClick:
      appendMissingParameters(problems, parameters, {keys::intent, keys::x, keys::y, keys::confidence});
      appendMissingTarget(problems, parameters);
      if (!numberParameter(parameterValue(parameters, keys::x))) appendNumberProblem(problems, keys::x);
      if (!numberParameter(parameterValue(parameters, keys::y))) appendNumberProblem(problems, keys::y);
      appendConfidenceRange(problems, parameters);
      break;
    case ActionType::Kind::mouseDragAndDrop:
      appendMissingParameters(problems, parameters,
                              {keys::fromIntent, keys::toIntent, keys::fromX, keys::fromY, keys::toX, keys::toY,
                               keys::confidence});
      appendMissingTarget(problems, parameters);
      for (std::string_view key : {keys::fromX, keys::fromY, keys::toX, keys::toY})
        appendNumberIfGiven(problems, parameters, key);
      appendConfidenceRange(problems, parameters);
      break;
    case ActionType::Kind::scrollUpDown:
      // Besides its required keys, a scroll needs a rectangle that the coordinate resolver accepts
      // against the main display.
      appendMissingParameters(problems, parameters, {keys::direction, keys::intent, keys::scrollArea});
      appendScrollRectangle(problems, parameters, display);
      break;
    case ActionType::Kind::typeText:
      appendMissingParameters(problems, parameters, {keys::text});
      break;
    case ActionType::Kind::pressShortcut:
      appendMissingParameters(problems, parameters, {keys::keys});
      break;
    case ActionType::Kind::launchApp:
      appendMissingParameters(problems, parameters, {keys::bundleID});
      break;
    case ActionType::Kind::shellCommand:
      appendMissingParameters(problems, parameters, {keys::command, keys::reason});
      break;
    case ActionType::Kind::inputNeeded:
      appendMissingParameters(problems, parameters, {keys::question, keys::reason});
      break;
    case ActionType::Kind::statusNote:
      // isFinalStep must be present, and must also read as a boolean; a present but unreadable
      // value such as "maybe" is a separate problem.
      appendMissingParameters(problems, parameters, {keys::message, keys::isFinalStep});
      if (!isBlankParameter(parameters, keys::isFinalStep) &&
          !booleanParameter(parameterValue(parameters, keys::isFinalStep)))
        problems.push_back("parameter \"isFinalStep\" must be true or false");
      break;
    // Kind::custom is reported as unrecognized, and the message lists every accepted action name.
    case ActionType::Kind::custom:
      problems.push_back("unrecognized actionType \"" + std::string(actionType) +
                         "\" \u2014 it must be one of: mouseLeftClick, mouseRightClick, mouseDoubleLeftClick, "
                         "mouseDragAndDrop, typeText, pressShortcut, scrollUpDown, launchApp, shellCommand, "
                         "inputNeeded, statusNote");
      break;
  }
  // An empty list means the action passed; otherwise all problems are thrown together as one
  // invalidAnswer.
  if (problems.empty()) return;
  throw DecisionError::invalidAnswer(joinedProblems(problems));
}

// On a DecisionError, validateCoordinates looks for off-grid coordinates. If it finds none, the
// original error is rethrown unchanged; otherwise rejectedAnswer keeps the original description
// and adds the retry feedback.
void validateDecidedAction(std::string_view actionType, const ParameterMap& parameters, platform::Display& display) {
  try {
    validateDirectAction(actionType, parameters, display);
  } catch (const DecisionError& e) {
    auto feedback = validateCoordinates(actionType, parameters);
    if (!feedback) throw;
    throw DecisionError::rejectedAnswer(e.description(), std::move(*feedback));
  }
}

Decision parseDecision(std::string_view answer, platform::Display& display,
                                                       const ThinkingUsageRecord& usage) {
  // A parse failure surfaces as invalidAnswer before any key is examined.
  const json::Value object = parseAnswerValue(answer);
  if (!object.is_object()) throw DecisionError::invalidAnswer("module01 response is not a JSON object");

  // actionType is trimmed, so " typeText " is accepted as typeText; a blank or non-text value
  // counts as missing.
  const auto actionType = trimmedText(object, decision_texts::actionTypeKey);
  if (!actionType) throw DecisionError::invalidAnswer(std::string(kMissingKeysMessage));
  const json::Value* parametersObject = json::member(object, decision_texts::parametersKey);
  if (parametersObject == nullptr || !parametersObject->is_object())
    throw DecisionError::invalidAnswer(std::string(kMissingKeysMessage));

  ParameterMap parameters = decisionDictionary(*parametersObject);
  validateDecidedAction(*actionType, parameters, display);

  // The intent is read from the flattened map only after validation has passed.
  std::string intent = intentText(parameters, *actionType);
  auto note = importantInfo(json::member(object, decision_texts::noteKey));
  std::optional<std::string> reasoning;
  // Reasoning comes from the usage record, not from the answer; when the record has no sample,
  // thoughtProcess stays empty.
  if (const auto sample = usage.read()) reasoning = sample->reasoningContent;

  Decision response;
  response.directAction = Decision::DirectAction{*actionType, std::move(parameters), std::move(intent)};
  response.thoughtProcess = std::move(reasoning);
  response.importantInfoForFutureSteps = std::move(note);
  return response;
}

}  // namespace kestrune::DecisionModule
