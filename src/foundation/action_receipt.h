#pragma once

// How one planned step was carried out: the action, its target, the method tried, the outcome,
// the confidence of the point used and a detail text. Built by the step run for every step it
// handles; read back by the step-outcome evaluation. Its compact JSON form uses the keys
// "ra" to "rq", one per field in field order.

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace kestrune {

enum class AXActionReceiptMethod { axPress, guardBlocked, noOp, executor };
enum class AXActionReceiptOutcome { performed, blocked, notExecuted, failed };

std::string_view rawValue(AXActionReceiptMethod method);
std::string_view rawValue(AXActionReceiptOutcome outcome);
// Exact, case-sensitive; any other text gives nothing.
std::optional<AXActionReceiptMethod> axActionReceiptMethodFromRawValue(std::string_view raw);
std::optional<AXActionReceiptOutcome> axActionReceiptOutcomeFromRawValue(std::string_view raw);

struct AXActionReceipt {
  std::string actionName;
  std::string stepText;
  std::string targetText;
  std::string auxiliaryText;
  AXActionReceiptMethod method = AXActionReceiptMethod::executor;
  AXActionReceiptOutcome outcome = AXActionReceiptOutcome::performed;
  // Carried over from the step's preparation into every receipt of the step.
  std::optional<std::string> preparationText;
  // Set only when the step was handed to the executor.
  std::optional<std::string> executionText;
  // Never set by the system; kept in the record and its JSON form.
  std::optional<std::string> reservedText3;
  std::optional<std::string> reservedText4;
  std::optional<std::string> reservedText5;
  std::optional<std::string> reservedText6;
  std::optional<std::string> reservedText7;
  std::optional<std::string> reservedText8;
  std::optional<std::string> reservedText9;
  std::optional<double> confidence;
  std::optional<std::string> detail;

  bool operator==(const AXActionReceipt&) const = default;

  // The 17 keys in field order, named by their fields; the wire texts are "ra" to "rq".
  enum class CodingKey {
    actionName,
    stepText,
    targetText,
    auxiliaryText,
    method,
    outcome,
    preparationText,
    executionText,
    reservedText3,
    reservedText4,
    reservedText5,
    reservedText6,
    reservedText7,
    reservedText8,
    reservedText9,
    confidence,
    detail,
  };
  static constexpr std::size_t codingKeyCount = 17;
  static std::string_view stringValue(CodingKey key);
  // Only the 17 key texts give a key.
  static std::optional<CodingKey> codingKeyFromString(std::string_view text);
  // The keys have no integer values: always nothing.
  static std::optional<CodingKey> codingKeyFromInt(int value);

  // The JSON object: absent optional fields write no key at all.
  json::Value toJSON() const;
  // Throws ReceiptDecodingError; keys other than the 17 are ignored.
  static AXActionReceipt fromJSON(const json::Value& object);
};

class ReceiptDecodingError : public std::runtime_error {
 public:
  enum class Kind { keyNotFound, typeMismatch, dataCorrupted };
  ReceiptDecodingError(Kind kind, std::string key);
  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }

 private:
  Kind kind_;
  std::string key_;
};

}  // namespace kestrune
