#pragma once

// The value records in which the accessibility snapshot reports what it saw: a rectangle, the
// kind and preference tags of a snapshot, and one selectable element with a compact JSON form
// whose keys are two characters long.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace kestrune {

// Decoding of a record failed; key() names the member concerned ("eB.width" for a member of a
// nested rectangle; empty when the value itself has the wrong type).
class AXDecodingError : public std::runtime_error {
 public:
  AXDecodingError(std::string key, const std::string& problem);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// A rectangle in global display points (origin at the top left of the main display, y down).
struct AXRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const AXRect&) const = default;

  // {"x", "y", "width", "height"}, each a JSON number. Decoding requires all four as numbers.
  json::Value toJSON() const;
  static AXRect fromJSON(const json::Value& value);
};

enum class AXSnapshotKind { ui };

// A snapshot request's preference; "auto" cannot be a C++ name, so that case is `automatic`.
enum class AXSnapshotPreference { automatic, ui };

std::string_view rawValue(AXSnapshotKind kind);
std::string_view rawValue(AXSnapshotPreference preference);
// Exact and case-sensitive; any other text gives nothing.
std::optional<AXSnapshotKind> axSnapshotKindFromRawValue(std::string_view raw);
std::optional<AXSnapshotPreference> axSnapshotPreferenceFromRawValue(std::string_view raw);

// Each is coded as its raw value, a single JSON string; decoding throws AXDecodingError.
json::Value toJSON(AXSnapshotKind kind);
json::Value toJSON(AXSnapshotPreference preference);
AXSnapshotKind axSnapshotKindFromJSON(const json::Value& value);
AXSnapshotPreference axSnapshotPreferenceFromJSON(const json::Value& value);

// One selectable element of a snapshot. Cleaned texts are single-line and already shortened by
// the snapshot; role description and subrole are kept as the platform reported them.
struct AXSelectableElement {
  // The JSON keys in coding order, named by their fields; the wire texts are "e0" to "e9" and
  // "eA" to "eE". elementIDAlternative ("e1") is a second key for the identifier that decoding
  // accepts in place of a missing "e0" and encoding never writes.
  enum class CodingKey {
    elementID,
    elementIDAlternative,
    role,
    roleDescription,
    subrole,
    title,
    descriptionText,
    help,
    identifier,
    value,
    actions,
    frame,
    kind,
    visible,
    verticallyOutOfView,
  };
  static std::string_view keyText(CodingKey key);
  // Any text that is none of the fifteen keys gives nothing.
  static std::optional<CodingKey> codingKey(std::string_view text);

  std::string elementID;                       // e0: the snapshot's stable identifier
  std::string role;                            // e2
  std::optional<std::string> roleDescription;  // e3
  std::optional<std::string> subrole;          // e4
  std::optional<std::string> title;            // e5
  std::optional<std::string> descriptionText;  // e6
  std::optional<std::string> help;             // e7
  std::optional<std::string> identifier;       // e8
  std::optional<std::string> value;            // e9: a text, or the text of a number (booleans 0/1)
  std::vector<std::string> actions;            // eA: action names in the platform's order
  std::optional<AXRect> frame;                 // eB
  AXSnapshotKind kind = AXSnapshotKind::ui;    // eC
  // eD: no reference area is known, or the frame overlaps it (touching edges do not count).
  bool visible = true;
  // eE: outside the reference area but horizontally overlapping it by more than 1 point, wholly
  // above or wholly below it.
  bool verticallyOutOfView = false;

  bool operator==(const AXSelectableElement&) const = default;

  // Absent optional members are left out, never written as null.
  json::Value toJSON() const;
  // Throws AXDecodingError naming the key concerned.
  static AXSelectableElement fromJSON(const json::Value& value);
};

}  // namespace kestrune

template <>
struct std::hash<kestrune::AXRect> {
  std::size_t operator()(const kestrune::AXRect& r) const noexcept;
};

template <>
struct std::hash<kestrune::AXSelectableElement> {
  std::size_t operator()(const kestrune::AXSelectableElement& e) const noexcept;
};
