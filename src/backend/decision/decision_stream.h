#pragma once

// The streamed answer of the decision route: server-sent events whose "data:" lines carry
// chat-completion chunks. The reader gathers the decision text (the arguments of the tool call,
// or plain content), hands a complete decision to the task loop while the answer still streams,
// records the thinking-usage sample when the stream ends and picks the final decision text.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/decision/decision_models.h"
#include "foundation/json.h"
#include "platform/display.h"

namespace kestrune {

// Called with a decision (action kind name, parameter map) that is complete while its stream
// still runs; it starts executing that step. Runs on the thread that reads the stream, which
// reads on only after it returns. Called at most once per stream.
using EarlyDecisionCallback =
    std::function<void(const std::string& actionType, const ParameterMap& parameters)>;

// What a decision stream gives the request road.
struct DecisionStreamResult {
  // The final decision text.
  std::string text;
  // When a validated decision was handed over while the stream ran: that decision as the two-key
  // text {"actionType", "parameters"}. The step has started, so it is the answer to fall back on
  // should the final text turn out unusable.
  std::optional<std::string> handedOverText;
};

// Gathers the decision text of one stream and finds the decision in it as soon as its
// "parameters" object is complete.
class DecisionStreamAccumulator {
 public:
  // Appends an argument or content chunk.
  void append(std::string_view chunk) { text_.append(chunk); }
  const std::string& text() const { return text_; }
  bool decided() const { return decided_; }

  // The action kind and the "parameters" object, once the text holds the whole object: the text
  // up to its closing brace, closed with one more "}", parses as a decision. Gives nothing
  // before that, and nothing ever again after it has given a decision once.
  std::optional<std::pair<std::string, json::Value>> tryEarlyDecision();

  // The position just past the object that follows the first "parameters" key of the text.
  static std::optional<std::size_t> parametersObjectEnd(std::string_view text);

 private:
  // Finds the end of the parameters object in a text that only ever grows, resuming where the
  // previous call stopped (the key search, the brace search, then the walk with its string,
  // escape and depth state) instead of rescanning the whole text.
  class ObjectEndScanner {
   public:
    std::optional<std::size_t> advance(std::string_view text);

   private:
    enum class Phase { key, brace, body, done };
    Phase phase_ = Phase::key;
    std::size_t position_ = 0;
    bool inString_ = false;
    bool escapePending_ = false;
    std::size_t depth_ = 0;
    std::size_t end_ = 0;
  };

  std::string text_;
  bool decided_ = false;
  ObjectEndScanner scanner_;
  // The closed candidate did not parse. The text before the object's end never changes, so
  // neither will the candidate: later chunks need not parse it again.
  bool candidateFailed_ = false;
};

// The line-by-line reading of one accepted (2xx) decision stream, without the transfer: fed the
// body's lines in order, then asked for the result.
class DecisionStreamReader {
 public:
  DecisionStreamReader(platform::Display& display, EarlyDecisionCallback onEarlyDecision);

  // One line of the body, without its line break. Returns false for the "[DONE]" event, after
  // which no further line is to be read. Throws the validation error of an early decision
  // (DecisionError; rejectedAnswer when a coordinate is off the grid) and whatever the callback
  // throws.
  bool consumeLine(std::string_view line);

  // Whether a decision has been handed over.
  bool handedOver() const { return earlyDecision_.has_value(); }

  // The end of the stream: records the thinking-usage sample and returns the decision text, or
  // throws BackendGateway::BackendError (invalidResponse) naming what was missing.
  DecisionStreamResult finish();

 private:
  void handOver(std::string_view chunk);
  std::optional<std::string> plainBodyDecision();

  platform::Display& display_;
  EarlyDecisionCallback onEarlyDecision_;
  DecisionStreamAccumulator accumulator_;
  std::string rawStreamText_;
  std::string reasoningText_;
  std::optional<std::string> finishReason_;
  std::optional<std::string> capturedFunctionName_;
  std::optional<std::string> lastUsageChunk_;
  std::optional<std::pair<std::string, json::Value>> earlyDecision_;
};

namespace DecisionModule {

// The arguments text of the first tool call of a chat-completion message, or nothing.
std::optional<std::string> firstToolCallArguments(const json::Value& message);

// {"actionType": name, "parameters": object} with sorted keys; nothing when it cannot be written.
std::optional<std::string> twoKeyDecisionText(const std::string& actionType, const json::Value& parameters);

}  // namespace DecisionModule
}  // namespace kestrune
