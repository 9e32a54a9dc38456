/*
 * Converts the accessibility snapshot records to and from JSON: AXRect as four named numbers, the
 * snapshot tags as single strings, and AXSelectableElement under its e-keys. Decoding goes through
 * small helpers that treat null like a missing member and check each member's type. On failure
 * they throw AXDecodingError with a dotted path to the member concerned. Also holds the std::hash
 * specializations, which mix in every field that equality compares.
 */
#include "foundation/ax_element_records.h"

#include <array>
#include <utility>

namespace kestrune {
namespace {

using Key = AXSelectableElement::CodingKey;

// Entry i is the wire text of CodingKey i; after "e9" the keys continue as "eA" to "eE", so frame
// is "eB".
constexpr std::array<std::string_view, 15> kKeyTexts = {"e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7",
                                                       "e8", "e9", "eA", "eB", "eC", "eD", "eE"};

std::string keyString(Key key) { return std::string(AXSelectableElement::keyText(key)); }

// Builds dotted error paths: prefix "eB" and key "width" give "eB.width", and an empty prefix
// gives the bare key.
std::string joined(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  return std::string(prefix) + "." + std::string(key);
}

const json::Value& requireObject(const json::Value& value, std::string_view path) {
  if (!value.is_object()) throw AXDecodingError(std::string(path), "expected an object");
  return value;
}

// The member under key, or nullptr when it is missing or null.
const json::Value* presentMember(const json::Value& object, std::string_view key) {
  const json::Value* m = json::member(object, key);
  return m == nullptr || m->is_null() ? nullptr : m;
}

// Missing and null both count as missing; at the top level the error path is the bare key, e.g.
// "e2".
const json::Value& requiredMember(const json::Value& object, std::string_view key, std::string_view path) {
  const json::Value* m = presentMember(object, key);
  if (m == nullptr) throw AXDecodingError(joined(path, key), "required member is missing");
  return *m;
}

std::string stringValue(const json::Value& value, const std::string& path) {
  if (!value.is_string()) throw AXDecodingError(path, "expected a string");
  return value.get<std::string>();
}

// Missing or null gives nullopt; any other non-string throws with the key's wire text.
std::optional<std::string> optionalString(const json::Value& object, Key key) {
  const json::Value* m = presentMember(object, AXSelectableElement::keyText(key));
  if (m == nullptr) return std::nullopt;
  return stringValue(*m, keyString(key));
}

// The fallback covers both a missing member and an explicit null.
bool optionalBool(const json::Value& object, Key key, bool fallback) {
  const json::Value* m = presentMember(object, AXSelectableElement::keyText(key));
  if (m == nullptr) return fallback;
  if (!m->is_boolean()) throw AXDecodingError(keyString(key), "expected a boolean");
  return m->get<bool>();
}

// All four members are required numbers. The path is empty for a top-level rectangle and "eB"
// inside an element, so a missing height in an element is reported as "eB.height".
AXRect rectFromJSON(const json::Value& value, std::string_view path) {
  requireObject(value, path);
  double v[4];
  const char* const names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const json::Value& m = requiredMember(value, names[i], path);
    if (!m.is_number()) throw AXDecodingError(joined(path, names[i]), "expected a number");
    v[i] = m.get<double>();
  }
  return AXRect{v[0], v[1], v[2], v[3]};
}

// A string that parses to no case throws with the text quoted in the message, e.g. unknown value
// "tree".
template <typename Enum>
Enum enumFromJSON(const json::Value& value, const std::string& path,
                  std::optional<Enum> (*fromRaw)(std::string_view)) {
  const std::string raw = stringValue(value, path);
  const auto parsed = fromRaw(raw);
  if (!parsed) throw AXDecodingError(path, "unknown value \"" + raw + "\"");
  return *parsed;
}

// Mixes h into seed with a fixed constant and shifts of seed, so the order in which fields are
// combined changes the result.
void hashCombine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

// The message puts the quoted key before the problem, e.g. "e2" then ": expected a string"; an
// empty key leaves the problem alone.
AXDecodingError::AXDecodingError(std::string key, const std::string& problem)
    : std::runtime_error(key.empty() ? problem : "\"" + key + "\": " + problem), key_(std::move(key)) {}

// --- rectangle --------------------------------------------------------------------------------

json::Value AXRect::toJSON() const {
  json::Value out = json::Value::object();
  out["x"] = x;
  out["y"] = y;
  out["width"] = width;
  out["height"] = height;
  return out;
}

// Decoded as a top-level value, so error keys are bare member names such as "width".
AXRect AXRect::fromJSON(const json::Value& value) { return rectFromJSON(value, ""); }

// --- tags -------------------------------------------------------------------------------------

std::string_view rawValue(AXSnapshotKind) { return "ui"; }

// Every preference other than automatic is written as "ui".
std::string_view rawValue(AXSnapshotPreference preference) {
  return preference == AXSnapshotPreference::automatic ? "auto" : "ui";
}

std::optional<AXSnapshotKind> axSnapshotKindFromRawValue(std::string_view raw) {
  if (raw == "ui") return AXSnapshotKind::ui;
  return std::nullopt;
}

std::optional<AXSnapshotPreference> axSnapshotPreferenceFromRawValue(std::string_view raw) {
  if (raw == "auto") return AXSnapshotPreference::automatic;
  if (raw == "ui") return AXSnapshotPreference::ui;
  return std::nullopt;
}

json::Value toJSON(AXSnapshotKind kind) { return std::string(rawValue(kind)); }
json::Value toJSON(AXSnapshotPreference preference) { return std::string(rawValue(preference)); }

// An empty path gives the error an empty key, so its message is just the problem text.
AXSnapshotKind axSnapshotKindFromJSON(const json::Value& value) {
  return enumFromJSON<AXSnapshotKind>(value, "", axSnapshotKindFromRawValue);
}

AXSnapshotPreference axSnapshotPreferenceFromJSON(const json::Value& value) {
  return enumFromJSON<AXSnapshotPreference>(value, "", axSnapshotPreferenceFromRawValue);
}

// --- element ----------------------------------------------------------------------------------

std::string_view AXSelectableElement::keyText(CodingKey key) { return kKeyTexts[static_cast<std::size_t>(key)]; }

std::optional<AXSelectableElement::CodingKey> AXSelectableElement::codingKey(std::string_view text) {
  for (std::size_t i = 0; i < kKeyTexts.size(); ++i) {
    if (kKeyTexts[i] == text) return static_cast<CodingKey>(i);
  }
  return std::nullopt;
}

json::Value AXSelectableElement::toJSON() const {
  json::Value out = json::Value::object();
  // put always writes; putOptional skips absent values, so a decoder sees them as missing rather
  // than null.
  const auto put = [&out](Key key, json::Value v) { out[keyString(key)] = std::move(v); };
  const auto putOptional = [&put](Key key, const std::optional<std::string>& v) {
    if (v) put(key, *v);
  };
  put(Key::elementID, elementID);
  put(Key::role, role);
  putOptional(Key::roleDescription, roleDescription);
  putOptional(Key::subrole, subrole);
  putOptional(Key::title, title);
  putOptional(Key::descriptionText, descriptionText);
  putOptional(Key::help, help);
  putOptional(Key::identifier, identifier);
  putOptional(Key::value, value);
  put(Key::actions, actions);
  if (frame) put(Key::frame, frame->toJSON());
  // Qualified so that it reaches the free function for the tag; inside this member function an
  // unqualified toJSON would find the member first.
  put(Key::kind, kestrune::toJSON(kind));
  put(Key::visible, visible);
  put(Key::verticallyOutOfView, verticallyOutOfView);
  return out;
}

AXSelectableElement AXSelectableElement::fromJSON(const json::Value& value) {
  requireObject(value, "");
  AXSelectableElement e;
  // "e0" wins when it is present and not null; only otherwise is "e1" required, so a record with
  // neither is reported as missing "e1".
  if (const json::Value* id = presentMember(value, keyText(Key::elementID))) {
    e.elementID = stringValue(*id, keyString(Key::elementID));
  } else {
    e.elementID = stringValue(requiredMember(value, keyText(Key::elementIDAlternative), ""), keyString(Key::elementIDAlternative));
  }
  e.role = stringValue(requiredMember(value, keyText(Key::role), ""), keyString(Key::role));
  e.roleDescription = optionalString(value, Key::roleDescription);
  e.subrole = optionalString(value, Key::subrole);
  e.title = optionalString(value, Key::title);
  e.descriptionText = optionalString(value, Key::descriptionText);
  e.help = optionalString(value, Key::help);
  e.identifier = optionalString(value, Key::identifier);
  e.value = optionalString(value, Key::value);

  // The array itself is required, and every entry must be a string; a bad entry is reported under
  // "eA" without its index.
  const std::string actionsKey = keyString(Key::actions);
  const json::Value& actions = requiredMember(value, actionsKey, "");
  if (!actions.is_array()) throw AXDecodingError(actionsKey, "expected an array of strings");
  for (const auto& action : actions) e.actions.push_back(stringValue(action, actionsKey));

  // A missing or null frame leaves nullopt; a bad member inside it is reported with a path such as
  // "eB.x".
  if (const json::Value* frame = presentMember(value, keyText(Key::frame))) e.frame = rectFromJSON(*frame, keyText(Key::frame));
  // The kind is required even though "ui" is the only text that decodes.
  e.kind = enumFromJSON<AXSnapshotKind>(requiredMember(value, keyText(Key::kind), ""), keyString(Key::kind),
                                        axSnapshotKindFromRawValue);
  // A missing or null flag decodes to the field's default: true for visible, false for
  // verticallyOutOfView.
  e.visible = optionalBool(value, Key::visible, true);
  e.verticallyOutOfView = optionalBool(value, Key::verticallyOutOfView, false);
  return e;
}

}  // namespace kestrune

// Hashes each double and combines them in the order x, y, width, height.
std::size_t std::hash<kestrune::AXRect>::operator()(const kestrune::AXRect& r) const noexcept {
  std::size_t seed = 0;
  for (double v : {r.x, r.y, r.width, r.height}) kestrune::hashCombine(seed, std::hash<double>{}(v));
  return seed;
}

std::size_t std::hash<kestrune::AXSelectableElement>::operator()(const kestrune::AXSelectableElement& e) const noexcept {
  std::size_t seed = 0;
  const std::hash<std::string> text;
  const auto optionalText = [&](const std::optional<std::string>& v) {
    // An absent text contributes 0 and a present one its hash plus one, so absence is mixed in
    // rather than skipped.
    kestrune::hashCombine(seed, v ? text(*v) + 1 : 0);
  };
  kestrune::hashCombine(seed, text(e.elementID));
  kestrune::hashCombine(seed, text(e.role));
  for (const auto* v : {&e.roleDescription, &e.subrole, &e.title, &e.descriptionText, &e.help, &e.identifier, &e.value})
    optionalText(*v);
  kestrune::hashCombine(seed, e.actions.size());
  for (const auto& a : e.actions) kestrune::hashCombine(seed, text(a));
  kestrune::hashCombine(seed, e.frame ? std::hash<kestrune::AXRect>{}(*e.frame) + 1 : 0);
  kestrune::hashCombine(seed, static_cast<std::size_t>(e.kind));
  // Packs both flags into one value from 0 to 3: visible alone gives 1, vertically out of view
  // alone gives 2.
  kestrune::hashCombine(seed, (e.visible ? 1u : 0u) | (e.verticallyOutOfView ? 2u : 0u));
  return seed;
}
