/*
 * Reads a decision stream line by line. Each data event's first choice adds tool-call arguments or
 * plain content to the accumulator, whose scanner watches the growing text for the end of the
 * parameters object, so a complete decision can be validated and handed to the callback before the
 * stream ends. finish then records the thinking-usage sample and picks the final text: the
 * accumulated text when it parses, else the handed-over decision, else a whole non-event body,
 * else an invalidResponse error. Helpers extract the first tool call's arguments and write the
 * two-key decision text.
 */
#include "backend/decision/decision_stream.h"

#include "backend/decision/answer_decoding.h"
#include "backend/decision/decision_texts.h"
#include "backend/decision/usage_records.h"
#include "backend/gateway.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kParametersKey = "\"parameters\"";

const std::string* nonEmptyString(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& s = value->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// An array whose every element is an object (the empty array included).
bool isArrayOfObjects(const json::Value* value) {
  if (value == nullptr || !value->is_array()) return false;
  for (const auto& element : *value) {
    if (!element.is_object()) return false;
  }
  return true;
}

// Checks signed and unsigned storage separately, since the JSON value may hold either form of
// integer zero.
bool isIndexZero(const json::Value* value) {
  if (value == nullptr || !value->is_number_integer()) return false;
  return value->is_number_unsigned() ? value->get<std::uint64_t>() == 0 : value->get<std::int64_t>() == 0;
}

}  // namespace

// ---- the accumulator ----

std::optional<std::size_t> DecisionStreamAccumulator::ObjectEndScanner::advance(std::string_view text) {
  if (phase_ == Phase::key) {
    const std::size_t found = text.find(kParametersKey, position_);
    if (found == std::string_view::npos) {
      // The key may straddle the end of the text: search its last characters again next time.
      const std::size_t overlap = kParametersKey.size() - 1;
      // The key is 12 characters, so 11 are kept: a 100-character text without the key resumes its
      // search at 89. The max keeps the position from moving backwards.
      if (text.size() > overlap) position_ = std::max(position_, text.size() - overlap);
      return std::nullopt;
    }
    position_ = found + kParametersKey.size();
    phase_ = Phase::brace;
  }
  if (phase_ == Phase::brace) {
    const std::size_t brace = text.find('{', position_);
    if (brace == std::string_view::npos) {
      position_ = text.size();
      return std::nullopt;
    }
    position_ = brace;
    phase_ = Phase::body;
  }
  if (phase_ == Phase::body) {
    // Starts on the brace itself, so depth becomes 1 there; braces and quotes inside strings are
    // ignored, and a backslash hides the character after it.
    for (std::size_t i = position_; i < text.size(); ++i) {
      const char c = text[i];
      if (inString_) {
        if (escapePending_) {
          escapePending_ = false;
        } else if (c == '\\') {
          escapePending_ = true;
        } else if (c == '"') {
          inString_ = false;
        }
      } else if (c == '"') {
        inString_ = true;
      } else if (c == '{') {
        ++depth_;
      } else if (c == '}') {
        if (--depth_ == 0) {
          end_ = i + 1;
          phase_ = Phase::done;
          return end_;
        }
      }
    }
    // The whole text was walked without closing the object; the next call resumes here with the
    // string, escape and depth state kept.
    position_ = text.size();
    return std::nullopt;
  }
  return end_;
}

std::optional<std::size_t> DecisionStreamAccumulator::parametersObjectEnd(std::string_view text) {
  ObjectEndScanner scanner;
  return scanner.advance(text);
}

std::optional<std::pair<std::string, json::Value>> DecisionStreamAccumulator::tryEarlyDecision() {
  if (decided_ || candidateFailed_) return std::nullopt;
  const auto end = scanner_.advance(text_);
  if (!end) return std::nullopt;
  // The decision's later keys have not arrived: one brace closes the outer object.
  std::string candidate = sanitizeModelText(std::string_view(text_).substr(0, *end));
  candidate += '}';
  auto parsed = json::parse(candidate);
  // Example: {"actionType":"x","parameters":{"a":1},"tho becomes the candidate
  // {"actionType":"x","parameters":{"a":1}}. An actionType written after the parameters is not in
  // the candidate, so such a decision fails for good.
  const std::string* actionType = parsed ? nonEmptyString(json::member(*parsed, decision_texts::actionTypeKey)) : nullptr;
  const json::Value* parameters = parsed ? json::member(*parsed, decision_texts::parametersKey) : nullptr;
  if (actionType == nullptr || parameters == nullptr || !parameters->is_object()) {
    candidateFailed_ = true;
    return std::nullopt;
  }
  decided_ = true;
  // The object can be large (typed text): moved out of the parsed candidate, not copied.
  return std::make_pair(*actionType, std::move(*parsed->find(decision_texts::parametersKey)));
}

// ---- the reader ----

DecisionStreamReader::DecisionStreamReader(platform::Display& display, EarlyDecisionCallback onEarlyDecision)
    : display_(display), onEarlyDecision_(std::move(onEarlyDecision)) {}

bool DecisionStreamReader::consumeLine(std::string_view line) {
  // Every line, data or not, is kept so plainBodyDecision can parse a body that was not sent as
  // events.
  rawStreamText_.append(line);
  rawStreamText_ += '\n';
  if (!line.starts_with(kDataPrefix)) return true;
  const std::string payload = text::trimWhitespace(line.substr(kDataPrefix.size()));
  if (payload == kDoneMarker) return false;

  const auto chunk = json::parse(payload);
  if (!chunk || !chunk->is_object()) return true;
  // The raw payload of the last chunk with usage is kept, to be read for token counts in finish.
  if (chunk->contains("usage")) lastUsageChunk_ = payload;

  const json::Value* choices = json::member(*chunk, "choices");
  if (!isArrayOfObjects(choices) || choices->empty()) return true;
  const json::Value& choice = choices->front();
  if (const json::Value* reason = json::member(choice, "finish_reason"); reason != nullptr && reason->is_string())
    finishReason_ = reason->get<std::string>();
  const json::Value* delta = json::member(choice, "delta");
  if (delta == nullptr || !delta->is_object()) return true;
  if (const std::string* reasoning = nonEmptyString(json::member(*delta, "reasoning_content"))) reasoningText_ += *reasoning;

  const json::Value* toolCalls = json::member(*delta, "tool_calls");
  // Whenever tool_calls is an array of objects, even an empty one, this chunk's content is not
  // read.
  if (isArrayOfObjects(toolCalls)) {
    for (const json::Value& call : *toolCalls) {
      const json::Value* function = json::member(call, "function");
      // Only the call with index 0 feeds the text; the function name is taken from its first
      // non-empty occurrence.
      if (call.empty() || !isIndexZero(json::member(call, "index")) || function == nullptr || !function->is_object())
        continue;
      if (!capturedFunctionName_) {
        if (const std::string* name = nonEmptyString(json::member(*function, "name"))) capturedFunctionName_ = *name;
      }
      if (const std::string* arguments = nonEmptyString(json::member(*function, "arguments"))) handOver(*arguments);
    }
    return true;
  }
  if (const std::string* content = nonEmptyString(json::member(*delta, "content"))) handOver(*content);
  return true;
}

void DecisionStreamReader::handOver(std::string_view chunk) {
  accumulator_.append(chunk);
  // The text keeps growing after a handover, but no second decision is sought.
  if (earlyDecision_) return;
  auto decision = accumulator_.tryEarlyDecision();
  if (!decision) return;
  const ParameterMap parameters = DecisionModule::decisionDictionary(decision->second);
  // The same answer must fail the same way whether it is validated now or at the end of the
  // stream: an off-grid coordinate keeps its retry feedback.
  DecisionModule::validateDecidedAction(decision->first, parameters, display_);
  if (onEarlyDecision_) onEarlyDecision_(decision->first, parameters);
  earlyDecision_ = std::move(decision);
}

std::optional<std::string> DecisionStreamReader::plainBodyDecision() {
  // Used when no text was accumulated from events: the whole raw body, trimmed, must be one JSON
  // object with a string actionType and an object parameters.
  const auto body = json::parse(text::trimWhitespaceAndNewlines(rawStreamText_));
  if (!body || !body->is_object()) return std::nullopt;
  const json::Value* actionType = json::member(*body, decision_texts::actionTypeKey);
  const json::Value* parameters = json::member(*body, decision_texts::parametersKey);
  if (actionType == nullptr || !actionType->is_string() || parameters == nullptr || !parameters->is_object())
    return std::nullopt;
  const std::string& name = actionType->get_ref<const std::string&>();
  const ParameterMap map = DecisionModule::decisionDictionary(*parameters);
  try {
    DecisionModule::validateDirectAction(name, map, display_);
  } catch (const DecisionModule::DecisionError&) {
    // Unlike a streamed handover, a failed validation here is not thrown; finish then throws its
    // own invalidResponse.
    return std::nullopt;
  }
  if (onEarlyDecision_) onEarlyDecision_(name, map);
  return DecisionModule::twoKeyDecisionText(name, *parameters);
}

DecisionStreamResult DecisionStreamReader::finish() {
  const std::string text = sanitizeModelText(accumulator_.text());
  // The debug fields come from the decision text, or from the raw body when no text accumulated.
  const std::string debugSource =
      text.empty() ? sanitizeModelText(text::trimWhitespaceAndNewlines(rawStreamText_)) : text;
  const BackendGateway::DecisionDebugFields debug = BackendGateway::usageDebugFields(debugSource);
  const BackendGateway::UsageTokenCounts tokens =
      lastUsageChunk_ ? BackendGateway::usageTokenCounts(*lastUsageChunk_) : BackendGateway::UsageTokenCounts{};

  ThinkingUsageSample sample;
  sample.recorded = true;
  // Each field prefers what the debug fields name and falls back on what the stream itself
  // carried.
  sample.finishReason = debug.finishReason ? debug.finishReason : finishReason_;
  sample.reasoningContent = debug.reasoningContent ? debug.reasoningContent
                            : reasoningText_.empty() ? std::nullopt
                                                     : std::optional<std::string>(reasoningText_);
  sample.completionTokens = debug.completionTokens ? debug.completionTokens : tokens.completionTokens;
  sample.reasoningTokens = debug.reasoningTokens ? debug.reasoningTokens : tokens.reasoningTokens;
  // Recorded before the result is chosen, so a stream that ends in an error still leaves its
  // sample.
  latestThinkingUsage().write(std::move(sample));

  DecisionStreamResult result;
  if (earlyDecision_) result.handedOverText = DecisionModule::twoKeyDecisionText(earlyDecision_->first, earlyDecision_->second);

  if (json::parse(text)) {
    result.text = BackendGateway::removingDebugFields(text);
    return result;
  }
  if (earlyDecision_) {
    if (!result.handedOverText) {
      // The dump replaces invalid UTF-8, so the message can still be built from parameters that
      // could not be written.
      throw BackendGateway::BackendError::invalidResponse(
          "failed to encode fallback JSON for actionType=" + earlyDecision_->first +
          " parameters=" + earlyDecision_->second.dump(-1, ' ', false, json::Value::error_handler_t::replace));
    }
    result.text = *result.handedOverText;
    return result;
  }
  if (auto plain = plainBodyDecision()) {
    result.text = *plain;
    // The plain body decision was already passed to the callback, so it also counts as handed
    // over.
    result.handedOverText = std::move(plain);
    return result;
  }
  throw BackendGateway::BackendError::invalidResponse("finishReason=" + finishReason_.value_or("nil") +
                                                " capturedFunctionName=" + capturedFunctionName_.value_or("nil") +
                                                " rawText=" + text);
}

// ---- helpers ----

namespace DecisionModule {

std::optional<std::string> firstToolCallArguments(const json::Value& message) {
  const json::Value* calls = json::member(message, "tool_calls");
  // Unlike the stream reader, this keeps an empty arguments string and does not check the call's
  // index.
  if (!isArrayOfObjects(calls) || calls->empty()) return std::nullopt;
  const json::Value& first = calls->front();
  if (first.empty()) return std::nullopt;
  const json::Value* function = json::member(first, "function");
  if (function == nullptr || !function->is_object()) return std::nullopt;
  const json::Value* arguments = json::member(*function, "arguments");
  if (arguments == nullptr || !arguments->is_string()) return std::nullopt;
  return arguments->get<std::string>();
}

std::optional<std::string> twoKeyDecisionText(const std::string& actionType, const json::Value& parameters) {
  if (!parameters.is_object()) return std::nullopt;
  // Any exception from writing gives nullopt instead of propagating.
  try {
    return json::write(json::Value{{decision_texts::actionTypeKey, actionType}, {decision_texts::parametersKey, parameters}});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace DecisionModule
}  // namespace kestrune
