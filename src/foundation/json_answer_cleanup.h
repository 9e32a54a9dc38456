#pragma once

// Turns a model's answer (prose around an object, a fenced block, typographic quotes, trailing
// commas, missing closing braces, lone surrogates) into text the JSON reader accepts. All
// functions are pure text transformations and never fail; texts with nothing to extract come
// back unchanged so that the reader reports the problem.
//
// Scans that look at JSON structure step one user-perceived character (extended grapheme
// cluster) at a time: a quote or brace with a combining mark on it is not a quote or a brace.

#include "foundation/json.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrune {

// The JSON object of a model answer: the first balanced {...} of the answer, or of the inside of
// its first fenced block (whose trimmed inside is returned when it holds no object). A blank
// answer, or one without a balanced object and without a fenced block, comes back unchanged.
std::string extractJSONObjectText(std::string_view text);
// The same; a stop request ends the scans early, and the text then comes back unchanged.
std::string extractJSONObjectText(std::string_view text, const std::stop_token& stop);

// The inside of the first ``` fenced block, untrimmed, without a first line that is empty or
// "json" (any case); another first line stays in the body.
std::optional<std::string> fencedBlockContent(std::string_view text);

// The first span from "{" to its matching "}", braces inside strings not counted.
std::optional<std::string> firstBalancedObject(std::string_view text);

// Runs the three repairs in order: smart quotes, trailing commas, unbalanced braces. None of
// them looks at string contents, so call it only on text that the reader has rejected
// (parseModelAnswerJSON does so).
std::string repairJSONText(std::string_view text);

// Typographic double quotes and guillemets become '"', typographic single quotes become '\''.
std::string applySmartQuoteRepair(std::string_view text);

// Removes every comma that only white space (Unicode White_Space) separates from a following
// "}" or "]", together with that white space.
std::string applyTrailingCommaRepair(std::string_view text);

// Appends one "}" per "{" left open (net count outside strings; square brackets not counted).
std::string appendMissingClosingBraces(std::string_view text);

// Drops UTF-16 surrogates that are not part of a pair. Texts here are UTF-8, so a surrogate can
// only arrive in its 3-byte encoded form (as produced when UTF-16 text with lone surrogates is
// converted unchecked); an encoded high surrogate directly followed by an encoded low one is
// joined into the character they name. Everything else is left as it is.
std::string sanitizeModelText(std::string_view text);

// The outcome of reading a model answer as JSON.
struct ModelAnswerJSON {
  // The text that was read last: the extracted object, or its repaired form when the extracted
  // text did not parse.
  std::string text;
  // The parsed top-level object or array.
  std::optional<json::Value> value;
  // When value is empty: the syntax check's rendered error for text ("line L, column C: ..."),
  // or the reader's own description when the check finds nothing wrong.
  std::string errorMessage;
};

// Extracts the answer's object and reads it; only when that fails are the repairs applied and
// the repaired text read. Repairing an answer that already parses would corrupt it (typographic
// quotes inside German or French string values, ", }" inside a shell command), so every answer
// that parses as it stands is taken as it stands.
ModelAnswerJSON parseModelAnswerJSON(std::string_view answer);

}  // namespace kestrune
