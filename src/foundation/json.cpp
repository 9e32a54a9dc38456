#include "foundation/json.h"

#include <stdexcept>

namespace kestrune::json {

std::optional<Value> parse(std::string_view text, std::string* error, ParseOptions options) {
  try {
    Value v = Value::parse(text.begin(), text.end());
    if (!options.allowFragments && !v.is_object() && !v.is_array()) {
      if (error != nullptr) *error = "JSON text did not start with array or object";
      return std::nullopt;
    }
    return v;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

std::string write(const Value& value) {
  std::string dumped;
  try {
    dumped = value.dump(-1, ' ', false, Value::error_handler_t::strict);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  std::string out;
  out.reserve(dumped.size() + 16);
  for (char c : dumped) {
    if (c == '/') out += "\\/";
    else out.push_back(c);
  }
  return out;
}

}  // namespace kestrune::json
