/*
 * Builds DecodingError values and the strict member readers of the decoding namespace. Each reader
 * looks a key up and throws with a dotted coding path: keyNotFound when the key is absent,
 * valueNotFound when it holds null, typeMismatch naming the expected and found types, and
 * dataCorrupted for text that is not JSON or a number that is not finite. Messages name keys and
 * types only, never the value found.
 */
#include "backend/decoding.h"

#include <cmath>

namespace kestrune {
namespace {

// This becomes what() of every error: only keyNotFound gets the missing text, and the other three
// kinds share the format text.
std::string readableText(DecodingError::Kind kind) {
  if (kind == DecodingError::Kind::keyNotFound) return "The data couldn't be read because it is missing.";
  return "The data couldn't be read because it isn't in the correct format.";
}

std::string_view kindName(DecodingError::Kind kind) {
  switch (kind) {
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::valueNotFound: return "valueNotFound";
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
  }
  return "dataCorrupted";
}

// Example: path "fm" and key "x" give "fm.x"; an empty path gives just "x", and both empty give
// "".
std::string joinPath(std::string_view path, std::string_view key) {
  std::string out(path);
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

std::string_view typeName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::object: return "an object";
    case json::Value::value_t::array: return "an array";
    case json::Value::value_t::string: return "a string";
    case json::Value::value_t::boolean: return "a boolean";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
    case json::Value::value_t::number_float: return "a number";
    default: return "an unknown value";
  }
}

const json::Value& requiredMember(const json::Value& object, std::string_view key, std::string_view path) {
  const json::Value* value = json::member(object, key);
  if (value == nullptr) {
    throw DecodingError(DecodingError::Kind::keyNotFound, joinPath(path, key),
                        "No value associated with key \"" + std::string(key) + "\".");
  }
  return *value;
}

// A null value counts as absent rather than mistyped, so it throws valueNotFound; anything else
// names the type it found, e.g. "Expected to decode String but found a number instead."
[[noreturn]] void typeMismatch(std::string_view path, std::string_view key, std::string_view expected, const json::Value& found) {
  if (found.is_null()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, joinPath(path, key),
                        "Expected " + std::string(expected) + " value but found null instead.");
  }
  throw DecodingError(DecodingError::Kind::typeMismatch, joinPath(path, key),
                      "Expected to decode " + std::string(expected) + " but found " + std::string(typeName(found)) +
                          " instead.");
}

double numberValue(const json::Value& v, std::string_view key, std::string_view path) {
  if (!v.is_number()) typeMismatch(path, key, "Double", v);
  const double d = v.get<double>();
  // A parsed value that is infinite or NaN throws dataCorrupted instead of reaching the caller.
  if (!std::isfinite(d)) {
    throw DecodingError(DecodingError::Kind::dataCorrupted, joinPath(path, key),
                        "Parsed JSON number does not fit in Double.");
  }
  return d;
}

}  // namespace

DecodingError::DecodingError(Kind kind, std::string codingPath, std::string detail)
    : std::runtime_error(readableText(kind)), kind_(kind), codingPath_(std::move(codingPath)), detail_(std::move(detail)) {}

// Example: keyNotFound at "fm.x" gives DecodingError.keyNotFound(codingPath: "fm.x",
// debugDescription: "No value associated with key "x".").
std::string DecodingError::debugDescription() const {
  std::string out = "DecodingError.";
  out += kindName(kind_);
  out += "(codingPath: \"";
  out += codingPath_;
  out += "\", debugDescription: \"";
  out += detail_;
  out += "\")";
  return out;
}

namespace decoding {

json::Value topLevelObject(std::string_view body) {
  // The parser's own message quotes the text it choked on, which may be a token: not kept.
  auto parsed = json::parse(body, nullptr, json::ParseOptions{.allowFragments = true});
  if (!parsed) throw DecodingError(DecodingError::Kind::dataCorrupted, "", "The given data was not valid JSON.");
  // Fragments are allowed so that a scalar top value such as 42 parses and is reported as a
  // typeMismatch with an empty path, not as invalid JSON.
  if (!parsed->is_object()) typeMismatch("", "", "a dictionary", *parsed);
  return std::move(*parsed);
}

const json::Value& requireObject(const json::Value& object, std::string_view key, std::string_view path) {
  const json::Value& v = requiredMember(object, key, path);
  if (!v.is_object()) typeMismatch(path, key, "a dictionary", v);
  return v;
}

std::string requireString(const json::Value& object, std::string_view key, std::string_view path) {
  const json::Value& v = requiredMember(object, key, path);
  if (!v.is_string()) typeMismatch(path, key, "String", v);
  return v.get<std::string>();
}

double requireDouble(const json::Value& object, std::string_view key, std::string_view path) {
  return numberValue(requiredMember(object, key, path), key, path);
}

std::optional<double> optionalDouble(const json::Value& object, std::string_view key, std::string_view path) {
  const json::Value* value = json::member(object, key);
  // Unlike requireDouble, where null throws valueNotFound, null here is treated like a missing
  // key; a string or boolean still throws typeMismatch through numberValue.
  if (value == nullptr || value->is_null()) return std::nullopt;
  return numberValue(*value, key, path);
}

}  // namespace decoding
}  // namespace kestrune
