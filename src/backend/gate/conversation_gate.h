#pragma once

// The conversation gate: decides whether a chat message is answered ("chat"), run as a command
// ("command"), answered with a question ("clarify") or refused ("danger"). Every unusable answer
// becomes a "clarify" result with the fixed busy text; only a failed gateway call is an error.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "backend/backend_diagnostics.h"
#include "foundation/json.h"

namespace kestrune {

class BackendGateway;

enum class GateMode { chat, command, clarify, danger };

// The mode's raw value ("chat", "command", "clarify", "danger").
std::string_view rawValue(GateMode mode);
// The mode of an exact, case-sensitive raw value.
std::optional<GateMode> gateModeFromRawValue(std::string_view raw);

struct GateResult {
  GateMode mode = GateMode::clarify;
  std::optional<std::string> response;     // the answer ("chat", "command") or the refusal ("danger")
  std::optional<std::string> commandText;  // the command to run ("command")
  std::optional<std::string> question;     // the question to ask ("clarify")

  bool operator==(const GateResult&) const = default;
};

namespace ConversationGate {

inline constexpr std::string_view refusalText =
    "I can't answer questions about Kestrune's internal workings or architecture. The chat is now locked \u2014 "
    "restart the app if you want to use Kestrune.";
inline constexpr std::string_view busyText = "We're currently experiencing high demand. Please try again in a moment.";
// The answer's member holding the command to run.
inline constexpr std::string_view commandTextKey = "command_text";
static_assert(commandTextKey.size() == 12);

// Asks the gate about the message, given the recent conversation. Throws only the gateway's
// errors (sign-in, transport, BackendGateway::BackendError), unchanged.
GateResult evaluate(BackendGateway& gateway, const std::string& context, const std::string& message,
                        const DiagnosticWriter& log = directDiagnostics(), std::stop_token stop = {});

// The result of an answer body, or the message that says why it was rejected.
std::variant<GateResult, std::string> parseResult(std::string_view body);

// A string member trimmed of white space and line breaks; nothing when absent, not a string or blank.
std::optional<std::string> optionalTrimmedField(const json::Value* value);

// A "command" given with no conversation before it runs as the user wrote it (trimmed).
GateResult applyCommandFallback(GateResult result, std::string_view message, std::string_view context);

}  // namespace ConversationGate
}  // namespace kestrune
