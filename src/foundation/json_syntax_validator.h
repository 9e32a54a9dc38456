#pragma once

// Checks JSON text against the grammar and names the first syntax error by line, column and a
// plain-words message. Used after the reader has rejected a model answer, whose own message
// says little about where the text went wrong. Builds no value and repairs nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::JSONSyntaxValidator {

struct SyntaxError {
  std::int64_t line = 1;    // 1 for the first line
  std::int64_t column = 1;  // 1 for the first character of a line, counted in user-perceived characters
  std::string message;

  // "line L, column C: message"
  static std::string describe(const SyntaxError& error);
  std::string description() const { return describe(*this); }

  friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};

// None when the text holds exactly one JSON value with only whitespace around it; otherwise the
// first error. Characters are extended grapheme clusters, except that CR LF counts as two (only
// the line feed starts a new line). Objects and arrays nested deeper than json::kMaxDepth are
// reported as an error of their own at the opening bracket that goes too deep.
std::optional<SyntaxError> validate(std::string_view text);

}  // namespace kestrune::JSONSyntaxValidator
