#pragma once

// The one JSON layer of the system: a reader that never lets a library exception escape and a
// byte-exact writer (sorted keys, compact, "/" written as "\/").

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::json {

using Value = nlohmann::json;  // objects keep keys sorted by code point (byte order of UTF-8)

struct ParseOptions {
  // When false, the top level must be an object or an array.
  bool allowFragments = false;
};

// Parses text. On failure returns nothing and, when error is given, stores the parser's own
// description of the problem.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr, ParseOptions options = {});

// Writes compact JSON with sorted keys and every "/" escaped as "\/". Throws std::runtime_error
// for values that JSON cannot express (non-finite numbers).
std::string write(const Value& value);

}  // namespace kestrune::json
