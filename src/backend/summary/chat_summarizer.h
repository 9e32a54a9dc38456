#pragma once

// The summary module: folds one conversation turn into the running summary of the chat.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/model_answer_error.h"

#include "backend/backend_diagnostics.h"

namespace kestrune {

class BackendGateway;

namespace ChatSummarizer {

inline constexpr std::string_view errorPrefix = "Module03 response invalid: ";
static_assert(errorPrefix.size() == 27);

// An answer that cannot be used; the description is the prefix and the message.
class SummaryError : public ModelAnswerError {
 public:
  explicit SummaryError(std::string message) : ModelAnswerError(errorPrefix, std::move(message)) {}
};

// The new running summary. Throws SummaryError for an unusable answer, and the gateway's errors
// unchanged.
std::string summarize(BackendGateway& gateway, const std::string& summary, const std::optional<std::string>& role,
                      const std::string& turnText, const DiagnosticWriter& log = directDiagnostics(),
                      std::stop_token stop = {});

// The trimmed, non-blank "summary" of an answer body; throws SummaryError.
std::string parseSummary(std::string_view body);

}  // namespace ChatSummarizer
}  // namespace kestrune
