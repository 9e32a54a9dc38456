#pragma once

// The one JSON layer of the system: a reader that never lets a library exception escape and a
// byte-exact writer (sorted keys, compact, "/" written as "\/").

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrune::json {

using Value = nlohmann::json;  // objects keep keys sorted by code point (byte order of UTF-8)

// Objects and arrays nest at most this deep in anything the reader accepts or the writer writes.
// Model output is untrusted; without a bound, deep nesting exhausts the stack.
inline constexpr std::size_t kMaxDepth = 512;

struct ParseOptions {
  // When false, the top level must be an object or an array.
  bool allowFragments = false;
  // A stop request ends the read early as a failure, so a run that is told to stop does not
  // wait for a large answer to be read.
  std::stop_token stop;
};

// Parses text. On failure returns nothing and, when error is given, stores the parser's own
// description of the problem. Never throws: ill-formed UTF-8, NUL bytes, numbers out of range
// and nesting deeper than kMaxDepth are failures like any syntax error. Numbers keep their kind:
// integers read as integers (signed, or unsigned above the signed range), numbers with a
// fraction or exponent as floats; duplicate keys keep the last value.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr, ParseOptions options = {});

// Thrown by write for values that JSON text cannot express.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes compact JSON with sorted keys and every "/" escaped as "\/"; other characters from
// U+0080 on are written as they are. Integers are written as integers; floats in their shortest
// round-trip form without a trailing ".0" (1.0 is written 1, 0.5 as 0.5, 1e+16 as 1e+16).
// Throws WriteError for non-finite numbers, strings that are not UTF-8, binary values and
// nesting deeper than kMaxDepth. The output buffer is sized exactly before writing, so bodies of
// many megabytes are written without intermediate copies.
std::string write(const Value& value);

// The decimal text the writer gives a number value (integers as integers, floats in their
// shortest round-trip form without a trailing ".0"); nothing for other values and for
// non-finite floats.
std::optional<std::string> numberText(const Value& value);

// The member of an object under key; nullptr when value is not an object or has no such member.
// A member holding null is returned like any other.
const Value* member(const Value& object, std::string_view key);

}  // namespace kestrune::json
