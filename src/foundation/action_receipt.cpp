/*
 * Encodes and decodes AXActionReceipt as a JSON object under short keys, and maps the method and
 * outcome enums and the coding keys to and from their texts. Each text is the table entry at its
 * enum's underlying index, so every table must stay in enum declaration order. toJSON writes the
 * six required fields, then each present optional text through the member-pointer table, then
 * confidence. fromJSON reads them back in that same order and throws ReceiptDecodingError at the
 * first missing, mistyped or unknown value.
 */
#include "foundation/action_receipt.h"

#include <utility>

namespace kestrune {
namespace {

// Indexed by the enum's underlying value, so axPress (0) is written as "axPress"; reordering an
// enum without its table changes what is written and read.
constexpr std::array<std::string_view, 4> kMethodNames{"axPress", "guardBlocked", "noOp", "executor"};
constexpr std::array<std::string_view, 4> kOutcomeNames{"performed", "blocked", "notExecuted", "failed"};
// Entry i is the wire text of CodingKey i, so actionName is written as "ra" and detail as "rq".
constexpr std::array<std::string_view, AXActionReceipt::codingKeyCount> kKeyNames{
    "ra", "rb", "rc", "rd", "re", "rf", "rg", "rh", "ri", "rj", "rk", "rl", "rm", "rn", "ro", "rp", "rq"};

using Key = AXActionReceipt::CodingKey;

// The optional text fields with their keys, in field order ("rp" is the number between them).
using OptionalText = std::optional<std::string> AXActionReceipt::*;
// Member pointers let toJSON and fromJSON each handle the ten optional texts in a single loop;
// confidence is a double and is handled on its own.
constexpr std::array<std::pair<Key, OptionalText>, 10> kOptionalTexts{{
    {Key::preparationText, &AXActionReceipt::preparationText}, {Key::executionText, &AXActionReceipt::executionText},
    {Key::reservedText3, &AXActionReceipt::reservedText3}, {Key::reservedText4, &AXActionReceipt::reservedText4},
    {Key::reservedText5, &AXActionReceipt::reservedText5}, {Key::reservedText6, &AXActionReceipt::reservedText6},
    {Key::reservedText7, &AXActionReceipt::reservedText7}, {Key::reservedText8, &AXActionReceipt::reservedText8},
    {Key::reservedText9, &AXActionReceipt::reservedText9}, {Key::detail, &AXActionReceipt::detail},
}};

std::string keyText(Key key) { return std::string(AXActionReceipt::stringValue(key)); }

// A missing key gives keyNotFound, while a present non-string (null included) gives typeMismatch;
// the error carries the wire text, e.g. "rb".
std::string requiredText(const json::Value& object, Key key) {
  const json::Value* value = json::member(object, keyText(key));
  if (value == nullptr) throw ReceiptDecodingError(ReceiptDecodingError::Kind::keyNotFound, keyText(key));
  if (!value->is_string()) throw ReceiptDecodingError(ReceiptDecodingError::Kind::typeMismatch, keyText(key));
  return value->get<std::string>();
}

// Reads the text first, so a non-string fails as typeMismatch; a string that names no case fails
// as dataCorrupted instead.
template <typename Enum>
Enum requiredEnum(const json::Value& object, Key key, std::optional<Enum> (*fromRaw)(std::string_view)) {
  const std::string raw = requiredText(object, key);
  const std::optional<Enum> value = fromRaw(raw);
  if (!value) throw ReceiptDecodingError(ReceiptDecodingError::Kind::dataCorrupted, keyText(key));
  return *value;
}

std::string_view kindText(ReceiptDecodingError::Kind kind) {
  switch (kind) {
    case ReceiptDecodingError::Kind::keyNotFound: return "key not found";
    case ReceiptDecodingError::Kind::typeMismatch: return "type mismatch";
    case ReceiptDecodingError::Kind::dataCorrupted: return "data corrupted";
  }
  // Reached only when kind holds a value outside the three enumerators.
  return "";
}

}  // namespace

// at() throws std::out_of_range for a value outside the table rather than reading past it.
std::string_view rawValue(AXActionReceiptMethod method) { return kMethodNames.at(static_cast<std::size_t>(method)); }
std::string_view rawValue(AXActionReceiptOutcome outcome) { return kOutcomeNames.at(static_cast<std::size_t>(outcome)); }

// Linear search; the matching index is cast straight back to the enum, which relies on the table
// order.
std::optional<AXActionReceiptMethod> axActionReceiptMethodFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kMethodNames.size(); ++i)
    if (kMethodNames[i] == raw) return static_cast<AXActionReceiptMethod>(i);
  return std::nullopt;
}

std::optional<AXActionReceiptOutcome> axActionReceiptOutcomeFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kOutcomeNames.size(); ++i)
    if (kOutcomeNames[i] == raw) return static_cast<AXActionReceiptOutcome>(i);
  return std::nullopt;
}

std::string_view AXActionReceipt::stringValue(CodingKey key) { return kKeyNames.at(static_cast<std::size_t>(key)); }

std::optional<AXActionReceipt::CodingKey> AXActionReceipt::codingKeyFromString(std::string_view text) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i)
    if (kKeyNames[i] == text) return static_cast<CodingKey>(i);
  return std::nullopt;
}

std::optional<AXActionReceipt::CodingKey> AXActionReceipt::codingKeyFromInt(int) { return std::nullopt; }

json::Value AXActionReceipt::toJSON() const {
  json::Value object = json::Value::object();
  object[keyText(Key::actionName)] = actionName;
  object[keyText(Key::stepText)] = stepText;
  object[keyText(Key::targetText)] = targetText;
  object[keyText(Key::auxiliaryText)] = auxiliaryText;
  object[keyText(Key::method)] = std::string(rawValue(method));
  object[keyText(Key::outcome)] = std::string(rawValue(outcome));
  for (const auto& [key, field] : kOptionalTexts)
    if (const std::optional<std::string>& value = this->*field) object[keyText(key)] = *value;
  if (confidence) object[keyText(Key::confidence)] = *confidence;
  return object;
}

AXActionReceipt AXActionReceipt::fromJSON(const json::Value& object) {
  // The whole value must be an object; the error then carries an empty key, so its message is just
  // "type mismatch".
  if (!object.is_object()) throw ReceiptDecodingError(ReceiptDecodingError::Kind::typeMismatch, "");
  // Fields start from their defaults; every required field is overwritten below, and optionals
  // with no key stay nullopt.
  AXActionReceipt r;
  r.actionName = requiredText(object, Key::actionName);
  r.stepText = requiredText(object, Key::stepText);
  r.targetText = requiredText(object, Key::targetText);
  r.auxiliaryText = requiredText(object, Key::auxiliaryText);
  r.method = requiredEnum(object, Key::method, &axActionReceiptMethodFromRawValue);
  r.outcome = requiredEnum(object, Key::outcome, &axActionReceiptOutcomeFromRawValue);
  for (const auto& [key, field] : kOptionalTexts) {
    const json::Value* value = json::member(object, keyText(key));
    // Unlike the required texts, an explicit null here counts as absent, so {"rq": null} decodes
    // to no detail rather than an error.
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) throw ReceiptDecodingError(ReceiptDecodingError::Kind::typeMismatch, keyText(key));
    r.*field = value->get<std::string>();
  }
  // Null is likewise absent; any JSON number, integer included, is read as a double, so 1 becomes
  // 1.0.
  if (const json::Value* value = json::member(object, keyText(Key::confidence)); value != nullptr && !value->is_null()) {
    if (!value->is_number()) throw ReceiptDecodingError(ReceiptDecodingError::Kind::typeMismatch, keyText(Key::confidence));
    r.confidence = value->get<double>();
  }
  return r;
}

// The message is the kind text, followed by ": " and the key when one is given, e.g. "key not
// found: ra"; an empty key leaves the kind text alone.
ReceiptDecodingError::ReceiptDecodingError(Kind kind, std::string key)
    : std::runtime_error(std::string(kindText(kind)) + (key.empty() ? "" : ": " + key)), kind_(kind), key_(std::move(key)) {}

}  // namespace kestrune
