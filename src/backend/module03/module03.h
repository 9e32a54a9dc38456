#pragma once

// The summary module: folds one conversation turn into the running summary of the chat.

#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/backend_diagnostics.h"

namespace kestrune {

class Module07;

namespace Module03 {

// An answer that cannot be used; the description is a fixed prefix and the message.
class Module03Error : public std::runtime_error {
 public:
  explicit Module03Error(std::string message);
  const std::string& message() const { return message_; }
  std::string description() const { return what(); }

 private:
  std::string message_;
};

inline constexpr std::string_view errorPrefix = "Module03 response invalid: ";
static_assert(errorPrefix.size() == 27);

// The new running summary. Throws Module03Error for an unusable answer, and the gateway's errors
// unchanged.
std::string summarize(Module07& gateway, const std::string& summary, const std::optional<std::string>& role,
                      const std::string& turnText, const DiagnosticWriter& log = directDiagnostics(),
                      std::stop_token stop = {});

// The trimmed, non-blank "summary" of an answer body; throws Module03Error.
std::string parseSummary(std::string_view body);

}  // namespace Module03
}  // namespace kestrune
