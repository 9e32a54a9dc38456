#pragma once

// The memory module's answer: the note worth remembering about the run, dug out of a plain
// object or of a chat-completion object (tool-call arguments or message content), also when
// wrapped in prose or a fenced block.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/model_answer_error.h"

namespace kestrune::MemoryFollowUp {

inline constexpr std::string_view errorPrefix = "Module04 response rejected: ";
static_assert(errorPrefix.size() == 28);

// An answer that cannot be used; the description is the prefix and the message.
class MemoryError : public ModelAnswerError {
 public:
  explicit MemoryError(std::string message) : ModelAnswerError(errorPrefix, std::move(message)) {}
};

// The memory text, trimmed and not blank; throws MemoryError. A stop request ends the reading
// early with MemoryError.
std::string parseResponse(std::string_view body, std::stop_token stop = {});

// The memory found in a text, trimmed (possibly blank); nothing when no shape holds one or when
// a stop was requested.
std::optional<std::string> findMemory(std::string_view text, std::stop_token stop = {});

}  // namespace kestrune::MemoryFollowUp
