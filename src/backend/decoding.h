#pragma once

// Strict decoding of the backend's JSON answers into records: exact, case-sensitive keys, extra
// keys ignored, numbers only where numbers are expected. Failures are DecodingError, whose texts
// name keys and types but never repeat a value or the answer text (answers carry tokens).

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace kestrune {

class DecodingError : public std::runtime_error {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
  DecodingError(Kind kind, std::string codingPath, std::string detail);
  Kind kind() const { return kind_; }
  // Dotted path of the key that failed ("" for the top level), e.g. "fm.x".
  const std::string& codingPath() const { return codingPath_; }
  const std::string& detail() const { return detail_; }
  std::string description() const { return what(); }
  std::string debugDescription() const;

 private:
  Kind kind_;
  std::string codingPath_;
  std::string detail_;
};

namespace decoding {

// The answer as a JSON object: dataCorrupted when it is not JSON, typeMismatch when the top
// value is not an object.
json::Value topLevelObject(std::string_view body);

// Members of an object found at path (a dotted path for messages; "" at the top).
const json::Value& requireObject(const json::Value& object, std::string_view key, std::string_view path = "");
std::string requireString(const json::Value& object, std::string_view key, std::string_view path = "");
double requireDouble(const json::Value& object, std::string_view key, std::string_view path = "");
// A missing key or null gives nothing; any other non-number is a type mismatch.
std::optional<double> optionalDouble(const json::Value& object, std::string_view key, std::string_view path = "");

}  // namespace decoding
}  // namespace kestrune
