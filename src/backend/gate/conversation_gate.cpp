/*
 * Turns a chat message into a GateResult: evaluate sends the message and context through the
 * gateway's gate route, parseResult checks the answer body against the chosen mode, and
 * applyCommandFallback may replace the command text. Each call logs a start line and then one of
 * fail, drop or done under one trace ID with the elapsed milliseconds. A rejected body never
 * becomes an error; it turns into a clarify result carrying the busy text.
 */
#include "backend/gate/conversation_gate.h"

#include "backend/gateway.h"
#include "backend/module_call_log.h"
#include "foundation/json_answer_cleanup.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

// Labels of the diagnostic lines; each follows the time stamp or a value.
constexpr std::string_view kRequestLabel = "] MOD02 start trace=";
constexpr std::string_view kDoneLabel = "] MOD02 done trace=";
constexpr std::string_view kRejectedLabel = "] MOD02 drop trace=";
constexpr std::string_view kFallbackLabel = " result=clarify-busy";
constexpr std::string_view kFailedLabel = "] MOD02 fail trace=";
static_assert(kRequestLabel.size() == 20 && kDoneLabel.size() == 19 && kRejectedLabel.size() == 19);
static_assert(kFallbackLabel.size() == 20 && kFailedLabel.size() == 19);

// Listed in the order of the GateMode enumerators: rawValue indexes this array by enumerator and
// gateModeFromRawValue casts the matching index back, so both depend on this order and on the
// count of 4.
constexpr std::string_view kRawValues[] = {"chat", "command", "clarify", "danger"};

}  // namespace

std::string_view rawValue(GateMode mode) { return kRawValues[static_cast<int>(mode)]; }

std::optional<GateMode> gateModeFromRawValue(std::string_view raw) {
  for (int i = 0; i < 4; ++i) {
    if (kRawValues[i] == raw) return static_cast<GateMode>(i);
  }
  return std::nullopt;
}

namespace ConversationGate {

std::optional<std::string> optionalTrimmedField(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed = text::trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::variant<GateResult, std::string> parseResult(std::string_view body) {
  if (text::trimWhitespaceAndNewlines(body).empty()) return std::string("response was empty");
  // Whatever extractJSONObjectText takes out of the body must parse as an object; an array, a
  // number or unparseable text is rejected here.
  const auto object = json::parse(extractJSONObjectText(body));
  if (!object || !object->is_object()) return std::string("conversation_gate response is not a JSON object");

  const json::Value* modeValue = json::member(*object, "mode");
  // The mode is trimmed before the exact, case-sensitive lookup, so " chat " is accepted while
  // "Chat" is rejected.
  const auto mode = modeValue != nullptr && modeValue->is_string()
                        ? gateModeFromRawValue(text::trimWhitespaceAndNewlines(modeValue->get_ref<const std::string&>()))
                        : std::nullopt;
  if (!mode) return std::string("missing or invalid field: mode");

  // All three text fields are read whatever the mode; blank or non-string ones become nothing, and
  // the mode's case below decides which must be present.
  GateResult result{*mode, optionalTrimmedField(json::member(*object, "response")),
                        optionalTrimmedField(json::member(*object, commandTextKey)),
                        optionalTrimmedField(json::member(*object, "question"))};
  switch (*mode) {
    case GateMode::chat:
      if (!result.response) return std::string("missing field: response");
      return result;
    case GateMode::command: {
      std::string missing;
      if (!result.response) missing = "response";
      // Example: a command answer with neither field gives "missing field(s): response,
      // command_text"; with only response missing it gives "missing field(s): response".
      if (!result.commandText) missing += missing.empty() ? "command_text" : ", command_text";
      if (!missing.empty()) return "missing field(s): " + missing;
      return result;
    }
    case GateMode::clarify:
      if (!result.question) return std::string("missing field: question");
      return result;
    case GateMode::danger:
      // Any fields the answer sent are discarded; danger carries the fixed refusal text and
      // nothing else.
      return GateResult{GateMode::danger, std::string(refusalText), std::nullopt, std::nullopt};
  }
  return std::string("missing or invalid field: mode");
}

GateResult applyCommandFallback(GateResult result, std::string_view message, std::string_view context) {
  if (result.mode != GateMode::command) return result;
  // Only an empty or blank context triggers the fallback, and a blank message leaves the gate's
  // command text as it was. Example: context "" and message " open notes " give command text "open
  // notes".
  if (!text::trimWhitespaceAndNewlines(context).empty()) return result;
  std::string trimmedMessage = text::trimWhitespaceAndNewlines(message);
  if (!trimmedMessage.empty()) result.commandText = std::move(trimmedMessage);
  return result;
}

GateResult evaluate(BackendGateway& gateway, const std::string& context, const std::string& message,
                        const DiagnosticWriter& log, std::stop_token stop) {
  using namespace moduleCallLog;
  const SteadyTime start = Clock::system().steadyNow();
  const std::string trace = newTraceID();
  log(LogChannel::l, lineStart() + std::string(kRequestLabel) + trace + " chars=" +
                         numbers::integerText(static_cast<unsigned long long>(text::graphemeCount(message))));
  std::string body;
  try {
    body = gateway.callGateRoute(context, message, std::move(stop));
  } catch (const std::exception& e) {
    log(LogChannel::l, lineStart() + std::string(kFailedLabel) + trace + " ms=" + elapsedMilliseconds(start) +
                           " error=" + cleanedErrorDescription(e));
    // The failure is logged and the same exception rethrown, so the caller sees the gateway's
    // error unchanged.
    throw;
  }
  auto parsed = parseResult(body);
  if (auto* rejection = std::get_if<std::string>(&parsed)) {
    log(LogChannel::l, lineStart() + std::string(kRejectedLabel) + trace + " ms=" + elapsedMilliseconds(start) +
                           std::string(kFallbackLabel) + " reason=" + *rejection);
    return GateResult{GateMode::clarify, std::nullopt, std::nullopt, std::string(busyText)};
  }
  GateResult& result = std::get<GateResult>(parsed);
  log(LogChannel::l, lineStart() + std::string(kDoneLabel) + trace + " ms=" + elapsedMilliseconds(start) +
                         " mode=" + std::string(rawValue(result.mode)));
  return applyCommandFallback(std::move(result), message, context);
}

}  // namespace ConversationGate
}  // namespace kestrune
