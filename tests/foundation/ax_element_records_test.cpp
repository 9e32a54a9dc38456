/*
 * Tests the JSON coding of the accessibility records: the snapshot kind and preference tags,
 * AXRect, and AXSelectableElement with its short keys e0 to eE. Encoding is checked against exact
 * JSON, and decoding is checked for defaults, the identifier alias e1, null and unknown keys, and
 * the key named in each AXDecodingError. The helpers parsed and failingKey turn JSON text into a
 * Value, or into the failing key, for the table-driven cases.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "foundation/ax_element_records.h"
#include "foundation/json.h"

namespace kestrune {
namespace {

// Dereferences the parse result without a check, so it is only used with well-formed text.
json::Value parsed(const std::string& text) { return *json::parse(text); }

// The decoding error's key, or nothing when decoding succeeds.
std::optional<std::string> failingKey(const std::string& text) {
  try {
    AXSelectableElement::fromJSON(parsed(text));
  } catch (const AXDecodingError& e) {
    return e.key();
  }
  return std::nullopt;
}

// Sets every optional field, and sets visible and verticallyOutOfView opposite to their defaults
// (true and false, per the minimal test), so the round trip covers every key.
AXSelectableElement fullElement() {
  AXSelectableElement e;
  e.elementID = "btn-1f3a";
  e.role = "AXButton";
  e.roleDescription = "button";
  e.subrole = "AXCloseButton";
  e.title = "Close";
  e.descriptionText = "Close the window";
  e.help = "Closes it";
  e.identifier = "close";
  e.value = "0";
  e.actions = {"AXPress", "AXShowMenu"};
  e.frame = AXRect{12, 20.5, 300, 40};
  e.visible = false;
  e.verticallyOutOfView = true;
  return e;
}

TEST(AXTagsTest, RawValuesAreExact) {
  EXPECT_EQ(rawValue(AXSnapshotKind::ui), "ui");
  // The automatic preference's raw value is "auto", not its enum name; parsing below is
  // case-sensitive.
  EXPECT_EQ(rawValue(AXSnapshotPreference::automatic), "auto");
  EXPECT_EQ(rawValue(AXSnapshotPreference::ui), "ui");
  EXPECT_EQ(axSnapshotKindFromRawValue("ui"), AXSnapshotKind::ui);
  EXPECT_EQ(axSnapshotKindFromRawValue("UI"), std::nullopt);
  EXPECT_EQ(axSnapshotPreferenceFromRawValue("auto"), AXSnapshotPreference::automatic);
  EXPECT_EQ(axSnapshotPreferenceFromRawValue("ui"), AXSnapshotPreference::ui);
  EXPECT_EQ(axSnapshotPreferenceFromRawValue("Auto"), std::nullopt);

  EXPECT_EQ(json::write(toJSON(AXSnapshotPreference::automatic)), "\"auto\"");
  EXPECT_EQ(axSnapshotPreferenceFromJSON(json::Value("ui")), AXSnapshotPreference::ui);
  EXPECT_THROW(axSnapshotPreferenceFromJSON(json::Value("manual")), AXDecodingError);
  EXPECT_THROW(axSnapshotKindFromJSON(json::Value(1)), AXDecodingError);
}

TEST(AXTagsTest, CodingKeys) {
  // The alias key e1 is reachable through keyText even though encoding never writes it.
  EXPECT_EQ(AXSelectableElement::keyText(AXSelectableElement::CodingKey::elementIDAlternative), "e1");
  EXPECT_EQ(AXSelectableElement::keyText(AXSelectableElement::CodingKey::verticallyOutOfView), "eE");
  EXPECT_EQ(AXSelectableElement::codingKey("eA"), AXSelectableElement::CodingKey::actions);
  EXPECT_EQ(AXSelectableElement::codingKey("ea"), std::nullopt);
  // Keys are case-sensitive, and eF is past the last key.
  EXPECT_EQ(AXSelectableElement::codingKey("eF"), std::nullopt);
}

TEST(AXRectTest, RoundTripAndIntegerMembers) {
  const AXRect r{1.5, -2, 300, 40.25};
  EXPECT_EQ(r.toJSON(), parsed(R"({"x":1.5,"y":-2,"width":300,"height":40.25})"));
  // Whole numbers are written as JSON integers (300, -2), yet width stays a number, and integers
  // decode back as doubles below.
  EXPECT_TRUE(r.toJSON().at("width").is_number());
  EXPECT_EQ(AXRect::fromJSON(r.toJSON()), r);
  EXPECT_EQ(AXRect::fromJSON(parsed(R"({"x":12,"y":0,"width":1,"height":2})")), (AXRect{12.0, 0, 1, 2}));

  // Three bad rects: height missing, width as text, and width as a boolean. The expected key is
  // height when the text has no height, and otherwise width.
  for (const char* text : {R"({"x":1,"y":2,"width":3})", R"({"x":1,"y":2,"width":"3","height":4})",
                           R"({"x":1,"y":2,"width":true,"height":4})"}) {
    SCOPED_TRACE(text);
    try {
      AXRect::fromJSON(parsed(text));
      ADD_FAILURE() << "decoded";
    } catch (const AXDecodingError& e) {
      EXPECT_EQ(e.key(), std::string(text).find("height") == std::string::npos ? "height" : "width");
    }
  }
}

TEST(AXSelectableElementTest, MinimalElementWritesOnlyTheRequiredKeys) {
  AXSelectableElement e;
  e.elementID = "id";
  e.role = "AXGroup";
  // A minimal element still writes eA as an empty array, eC as "ui", and both flags, so those keys
  // are always present. Unset optional strings and the frame are omitted.
  EXPECT_EQ(json::write(e.toJSON()), R"({"e0":"id","e2":"AXGroup","eA":[],"eC":"ui","eD":true,"eE":false})");
}

TEST(AXSelectableElementTest, RoundTrip) {
  const AXSelectableElement e = fullElement();
  EXPECT_EQ(e.toJSON(),
            parsed(R"({"e0":"btn-1f3a","e2":"AXButton","e3":"button","e4":"AXCloseButton","e5":"Close",)"
                   R"("e6":"Close the window","e7":"Closes it","e8":"close","e9":"0",)"
                   R"("eA":["AXPress","AXShowMenu"],"eB":{"x":12,"y":20.5,"width":300,"height":40},)"
                   R"("eC":"ui","eD":false,"eE":true})"));
  EXPECT_EQ(AXSelectableElement::fromJSON(parsed(json::write(e.toJSON()))), e);

  // Relies on hashing and equality over all fields. Two equal elements collapse to one entry, and
  // clearing just the title makes a distinct one.
  std::unordered_set<AXSelectableElement> set{e, fullElement()};
  EXPECT_EQ(set.size(), 1u);
  AXSelectableElement other = e;
  other.title.reset();
  set.insert(other);
  EXPECT_EQ(set.size(), 2u);
}

TEST(AXSelectableElementTest, DecodingDefaultsAndTheIdentifierAlias) {
  struct Case {
    const char* text;
    const char* id;
    bool visible;
    bool outOfView;
  };
  // The alias e1 supplies the identifier when e0 is missing or null, and e0 wins when both are
  // present. A missing or null eD decodes as true and eE as false. Null optional fields are
  // absent, and the unknown key zz is ignored.
  const Case cases[] = {
      {R"({"e1":"alias","e2":"r","eA":[],"eC":"ui"})", "alias", true, false},
      {R"({"e0":"main","e1":"alias","e2":"r","eA":[],"eC":"ui","eD":false})", "main", false, false},
      {R"({"e0":null,"e1":"alias","e2":"r","eA":[],"eC":"ui","eE":true})", "alias", true, true},
      {R"({"e0":"x","e2":"r","eA":[],"eC":"ui","eD":null,"eE":null,"e5":null,"eB":null,"zz":7})", "x", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = AXSelectableElement::fromJSON(parsed(c.text));
    EXPECT_EQ(e.elementID, c.id);
    EXPECT_EQ(e.visible, c.visible);
    EXPECT_EQ(e.verticallyOutOfView, c.outOfView);
    EXPECT_FALSE(e.title.has_value());
    EXPECT_FALSE(e.frame.has_value());
    // Re-encoding writes the identifier under e0 only.
    const auto out = e.toJSON();
    EXPECT_EQ(out.at("e0"), c.id);
    EXPECT_FALSE(out.contains("e1"));
  }
}

TEST(AXSelectableElementTest, DecodingFailuresNameTheKey) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {R"({"e2":"r","eA":[],"eC":"ui"})", "e1"},
      {R"({"e0":"i","eA":[],"eC":"ui"})", "e2"},
      {R"({"e0":"i","e2":"r","e5":"t","eC":"ui"})", "eA"},
      {R"({"e0":"i","e2":"r","eA":[]})", "eC"},
      {R"({"e0":"i","e2":"r","eA":[],"eC":"UI"})", "eC"},
      {R"({"e0":7,"e2":"r","eA":[],"eC":"ui"})", "e0"},
      {R"({"e0":"i","e2":"r","e9":1,"eA":[],"eC":"ui"})", "e9"},
      {R"({"e0":"i","e2":"r","eA":["AXPress",3],"eC":"ui"})", "eA"},
      {R"({"e0":"i","e2":"r","eA":"AXPress","eC":"ui"})", "eA"},
      {R"({"e0":"i","e2":"r","eA":[],"eB":{"x":1,"y":2,"width":3},"eC":"ui"})", "eB.height"},
      {R"({"e0":"i","e2":"r","eA":[],"eB":[1,2,3,4],"eC":"ui"})", "eB"},
      {R"({"e0":"i","e2":"r","eA":[],"eC":"ui","eD":1})", "eD"},
      {R"({"e0":"i","e2":"r","eA":[],"eC":"ui","eE":"false"})", "eE"},
      {R"(["e0"])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failingKey(c.text), std::optional<std::string>(c.key));
  }
}

}  // namespace
}  // namespace kestrune
