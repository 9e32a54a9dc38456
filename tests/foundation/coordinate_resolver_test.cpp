/*
 * Tests CoordinateResolver, which turns x/y values or a rectangle given on a 0 to 1000 normalized
 * grid, or in top-left screen pixels, into screen points using a display's bounds. Bounds come
 * from a DisplayBoundsReader, here the fake TestDisplay. The tests cover parsing of the coordinate
 * space and axis values, point resolution with its error order, and scroll-area rectangles with
 * their tolerance. They also check centres and error descriptions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "foundation/coordinate_resolver.h"
#include "foundation/json.h"
#include "foundation/parameter_keys.h"

namespace kestrune {
namespace {

using AxisValue = CoordinateResolver::AxisValue;
using Kind = CoordinateResolverError::Kind;

// A nonzero id, because TestDisplay uses 0 to mean no display.
constexpr uint32_t kDisplay = 7;

// One display whose bounds the test sets; with nothing set every display is unknown.
class TestDisplay : public DisplayBoundsReader {
 public:
  TestDisplay(uint32_t id, Rect bounds) { setMainDisplay(id, bounds); }
  void setMainDisplay(uint32_t id, Rect bounds) {
    id_ = id;
    bounds_ = bounds;
  }
  void clear() { id_ = 0; }
  // A display id of 0, or any id other than the set one, yields an empty Rect, which the resolver
  // must reject as invalidDisplay.
  Rect displayBounds(uint32_t displayID) override { return displayID == id_ && id_ != 0 ? bounds_ : Rect{}; }

 private:
  uint32_t id_ = 0;
  Rect bounds_;
};

// Wraps the text in an array so that bare scalars such as 250 or null parse as a document; the
// first member is returned.
json::Value jsonMember(const char* text) { return json::parse(std::string("[") + text + "]")->at(0); }

// Runs f and returns the error it throws, or nothing when it succeeds.
template <typename F>
std::optional<CoordinateResolverError> errorOf(F&& f) {
  try {
    f();
  } catch (const CoordinateResolverError& e) {
    // Returns a copy of the caught error so its fields can be checked after the handler ends.
    return e;
  }
  return std::nullopt;
}

TEST(CoordinateSpaceTest, RawValuesAreExact) {
  EXPECT_EQ(rawValue(CoordinateSpace::normalized), "normalized");
  EXPECT_EQ(rawValue(CoordinateSpace::screenPixelsTopLeft), "screenPixelsTopLeft");
  EXPECT_EQ(coordinateSpaceFromRawValue("screenPixelsTopLeft"), CoordinateSpace::screenPixelsTopLeft);
  EXPECT_EQ(coordinateSpaceFromRawValue("normalized"), CoordinateSpace::normalized);
  EXPECT_EQ(coordinateSpaceFromRawValue("Normalized"), std::nullopt);
  // Raw value lookup is exact: no trimming and no case folding, unlike parseCoordinateSpace below.
  EXPECT_EQ(coordinateSpaceFromRawValue(" normalized"), std::nullopt);
}

TEST(CoordinateResolverTest, ParseCoordinateSpace) {
  const std::string space(keys::coordinateSpace);
  const std::string flag(keys::normalizedCoordinates);
  struct Case {
    ParameterMap parameters;
    CoordinateSpace expected;
  };
  // The coordinate space value is trimmed and case-insensitive, and when it is recognized it
  // overrides the normalized flag. An unrecognized space falls back to the flag, which counts only
  // when it reads true after trimming, in any case. Anything else gives the caller's default. Key
  // names must match exactly.
  const Case cases[] = {
      {{}, CoordinateSpace::screenPixelsTopLeft},
      {{{space, " NorMalized\n"}}, CoordinateSpace::normalized},
      {{{space, "SCREENPIXELSTOPLEFT"}, {flag, "true"}}, CoordinateSpace::screenPixelsTopLeft},
      {{{space, "grid"}, {flag, " TRUE "}}, CoordinateSpace::normalized},
      {{{flag, "True"}}, CoordinateSpace::normalized},
      {{{space, "grid"}}, CoordinateSpace::screenPixelsTopLeft},
      {{{flag, "yes"}}, CoordinateSpace::screenPixelsTopLeft},
      {{{"CoordinateSpace", "normalized"}}, CoordinateSpace::screenPixelsTopLeft},  // keys are exact
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoordinateResolver::parseCoordinateSpace(c.parameters, CoordinateSpace::screenPixelsTopLeft),
              c.expected);
  }
  // The default is the caller's.
  EXPECT_EQ(CoordinateResolver::parseCoordinateSpace({{space, "grid"}}, CoordinateSpace::normalized),
            CoordinateSpace::normalized);
}

TEST(CoordinateResolverTest, FirstTrimmedValueSkipsBlankValues) {
  const ParameterMap parameters{{"a", " \t\n"}, {"b", " 7 "}, {"c", "9"}};
  // Blank values count as missing. The order of the key list decides which value wins, so "c"
  // beats "b" in the second call.
  EXPECT_EQ(CoordinateResolver::firstTrimmedValue(parameters, {"a", "b", "c"}), "7");
  EXPECT_EQ(CoordinateResolver::firstTrimmedValue(parameters, {"missing", "c", "b"}), "9");
  EXPECT_EQ(CoordinateResolver::firstTrimmedValue(parameters, {"a", "missing"}), std::nullopt);
  EXPECT_EQ(CoordinateResolver::firstTrimmedValue(parameters, {}), std::nullopt);
}

TEST(CoordinateResolverTest, AxisValueReadingAndText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<AxisValue> value;
    std::optional<double> number;  // nan stands for "a not-a-number result"
    std::optional<std::string> text;
  };
  // parseAxisValue trims text, including non-breaking spaces, and accepts hex, inf and nan. It
  // rejects trailing letters, a decimal comma, and values that overflow a double. rawAxisText
  // keeps the trimmed text even when it is no number, but gives nothing for blank text, JSON null,
  // booleans or arrays. A C++ double keeps "250.0", while a whole JSON float prints as "250".
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, std::nullopt},
      {"text with blanks", AxisValue(" 250\n"), 250.0, "250"},
      {"text with a non-breaking space", AxisValue("\u00a0250\u00a0"), 250.0, "250"},
      {"text with letters", AxisValue("250px"), std::nullopt, "250px"},
      {"decimal comma", AxisValue("1,5"), std::nullopt, "1,5"},
      {"blank text", AxisValue("  "), std::nullopt, std::nullopt},
      {"hex text", AxisValue("0x10"), 16.0, "0x10"},
      {"infinity text", AxisValue("inf"), std::numeric_limits<double>::infinity(), "inf"},
      {"nan text", AxisValue("nan"), nan, "nan"},
      {"overflowing text", AxisValue("1e999"), std::nullopt, "1e999"},
      {"double", AxisValue(250.0), 250.0, "250.0"},
      {"integer", AxisValue(250), 250.0, "250"},
      {"float", AxisValue(0.1f), static_cast<double>(0.1f), "0.1"},
      {"JSON integer", AxisValue(jsonMember("250")), 250.0, "250"},
      {"JSON float with whole value", AxisValue(jsonMember("250.0")), 250.0, "250"},
      {"JSON float", AxisValue(jsonMember("2.5")), 2.5, "2.5"},
      {"JSON huge float", AxisValue(jsonMember("1e300")), 1e300, "1e+300"},
      {"JSON huge integer", AxisValue(jsonMember("18446744073709551615")), 18446744073709551615.0,
       "18446744073709551615"},
      {"JSON negative integer", AxisValue(jsonMember("-3")), -3.0, "-3"},
      {"JSON string", AxisValue(jsonMember("\" 12.5 \"")), 12.5, "12.5"},
      {"JSON null", AxisValue(jsonMember("null")), std::nullopt, std::nullopt},
      {"JSON boolean", AxisValue(jsonMember("true")), std::nullopt, std::nullopt},
      {"JSON array", AxisValue(jsonMember("[1]")), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto number = CoordinateResolver::parseAxisValue(c.value);
    ASSERT_EQ(number.has_value(), c.number.has_value());
    if (number) {
      if (std::isnan(*c.number)) EXPECT_TRUE(std::isnan(*number));
      else EXPECT_EQ(*number, *c.number);
    }
    EXPECT_EQ(CoordinateResolver::rawAxisText(c.value), c.text);
  }
}

class ResolvePointTest : public ::testing::Test {
 protected:
  // Every resolve test starts from a 1440 by 900 main display at the origin.
  TestDisplay display{kDisplay, Rect{0, 0, 1440, 900}};
};

TEST_F(ResolvePointTest, ResolvesInBothSpaces) {
  struct Case {
    const char* name;
    AxisValue x, y;
    CoordinateSpace space;
    Rect bounds;
    Point expected;
    const char* xText;
    const char* yText;
  };
  const Rect plain{0, 0, 1440, 900};
  const Rect offset{-1280, 200, 1280, 1024};
  // Grid values map to bounds.x + value / 1000 * width. For the offset display, x = -1280 + 250 /
  // 1000 * 1280 = -960 and y = 200 + 500 / 1000 * 1024 = 712. Pixel values pass through unchanged,
  // even outside the display.
  const Case cases[] = {
      {"grid origin", "0", "0", CoordinateSpace::normalized, plain, {0, 0}, "0", "0"},
      {"grid far corner", "1000", "1000", CoordinateSpace::normalized, plain, {1440, 900}, "1000", "1000"},
      {"grid middle", "500", "500", CoordinateSpace::normalized, plain, {720, 450}, "500", "500"},
      {"grid on a display left of the main one", "250", "500", CoordinateSpace::normalized, offset,
       {-960, 712}, "250", "500"},
      {"numbers keep their own text", 250.0, 250, CoordinateSpace::normalized, plain, {360, 225}, "250.0", "250"},
      {"pixels are taken unchanged", "5000", "-20", CoordinateSpace::screenPixelsTopLeft, offset, {5000, -20},
       "5000", "-20"},
      {"trimmed text", "  250 ", "\t3", CoordinateSpace::screenPixelsTopLeft, plain, {250, 3}, "250", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    display.setMainDisplay(kDisplay, c.bounds);
    const auto r = CoordinateResolver::resolvePoint(c.x, c.y, c.space, kDisplay, display);
    EXPECT_EQ(r.point, c.expected);
    EXPECT_EQ(r.xText, c.xText);
    EXPECT_EQ(r.yText, c.yText);
    EXPECT_EQ(r.displayBounds, c.bounds);
    EXPECT_EQ(r.displayWidth(), c.bounds.width);
    EXPECT_EQ(r.displayHeight(), c.bounds.height);
    EXPECT_EQ(r.space, c.space);
  }
}

TEST_F(ResolvePointTest, FailsInOrder) {
  struct Case {
    const char* name;
    std::optional<AxisValue> x, y;
    CoordinateSpace space;
    bool emptyDisplay;
    Kind kind;
    std::string axis;
    std::optional<std::string> raw;
  };
  const auto N = CoordinateSpace::normalized;
  const auto S = CoordinateSpace::screenPixelsTopLeft;
  // The expected errors fix the order of checks: x is parsed, then y, then the display bounds,
  // then the grid range. rawValue holds the trimmed text only when there was text that failed to
  // parse. On the grid, nan and inf fail the range check. In pixel space they fail as
  // invalidValue, with axis "x/y" and raw "non-finite".
  const Case cases[] = {
      {"x absent", std::nullopt, AxisValue("1"), N, false, Kind::invalidValue, "x", std::nullopt},
      {"x blank", AxisValue(" "), AxisValue("1"), N, false, Kind::invalidValue, "x", std::nullopt},
      {"x with letters", AxisValue(" 250abc "), AxisValue("1"), N, false, Kind::invalidValue, "x", "250abc"},
      {"y of another kind", AxisValue("1"), AxisValue(jsonMember("{}")), N, false, Kind::invalidValue, "y",
       std::nullopt},
      {"x is checked before the display", AxisValue("x"), AxisValue("1"), N, true, Kind::invalidValue, "x", "x"},
      {"display before range", AxisValue("5000"), AxisValue("1"), N, true, Kind::invalidDisplay, "", std::nullopt},
      {"x past the grid", AxisValue("1000.0001"), AxisValue("0"), N, false, Kind::outOfRange, "", std::nullopt},
      {"negative y", AxisValue("0"), AxisValue("-0.5"), N, false, Kind::outOfRange, "", std::nullopt},
      {"nan on the grid", AxisValue("nan"), AxisValue("0"), N, false, Kind::outOfRange, "", std::nullopt},
      {"infinity on the grid", AxisValue("inf"), AxisValue("0"), N, false, Kind::outOfRange, "", std::nullopt},
      {"infinite pixels", AxisValue("inf"), AxisValue("0"), S, false, Kind::invalidValue, "x/y", "non-finite"},
      {"nan pixels", AxisValue("1"), AxisValue(std::numeric_limits<double>::quiet_NaN()), S, false,
       Kind::invalidValue, "x/y", "non-finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the display makes every id unknown, so its bounds come back empty.
    if (c.emptyDisplay) display.clear();
    else display.setMainDisplay(kDisplay, Rect{0, 0, 1440, 900});
    const auto e = errorOf([&] { CoordinateResolver::resolvePoint(c.x, c.y, c.space, kDisplay, display); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), c.kind);
    EXPECT_EQ(e->axis(), c.axis);
    EXPECT_EQ(e->rawValue(), c.raw);
    if (c.kind == Kind::invalidDisplay) {
      EXPECT_EQ(e->displayID(), kDisplay);
    }
  }
}

TEST_F(ResolvePointTest, ZeroSizedDisplayIsInvalid) {
  // Zero width, negative height and NaN width are each rejected, even in pixel space, where the
  // bounds are not used to scale.
  for (const Rect bounds : {Rect{0, 0, 0, 900}, Rect{0, 0, 1440, -1}, Rect{0, 0, NAN, 900}}) {
    display.setMainDisplay(kDisplay, bounds);
    const auto e = errorOf([&] {
      CoordinateResolver::resolvePoint(AxisValue("1"), AxisValue("1"), CoordinateSpace::screenPixelsTopLeft,
                                       kDisplay, display);
    });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), Kind::invalidDisplay);
  }
}

TEST_F(ResolvePointTest, BoundsAreReadOnEveryCall) {
  const auto resolve = [&] {
    return CoordinateResolver::resolvePoint(AxisValue("500"), AxisValue("500"), CoordinateSpace::normalized,
                                            kDisplay, display)
        .point;
  };
  EXPECT_EQ(resolve(), (Point{720, 450}));
  // The bounds are read again on each call: 100 + 500 / 1000 * 200 = 200 and 100 + 500 / 1000 *
  // 400 = 300.
  display.setMainDisplay(kDisplay, Rect{100, 100, 200, 400});
  EXPECT_EQ(resolve(), (Point{200, 300}));
}

TEST_F(ResolvePointTest, FromParametersUsesTheFirstUsableKey) {
  // x is blank, so toX supplies 100, giving 100 / 1000 * 1440 = 144, while y gives 50 / 1000 * 900
  // = 45.
  const ParameterMap parameters{{"x", " "}, {"toX", "100"}, {"y", "50"}};
  const auto r = CoordinateResolver::resolveFromParameters(parameters, {"x", "toX"}, {"y"},
                                                           CoordinateSpace::normalized, kDisplay, display);
  EXPECT_EQ(r.point, (Point{144, 45}));
  EXPECT_EQ(r.xText, "100");
  // The same through firstTrimmedValue and resolvePoint, as the pointer actions call them.
  EXPECT_EQ(CoordinateResolver::resolvePoint(CoordinateResolver::firstTrimmedValue(parameters, {"toX"}),
                                             CoordinateResolver::firstTrimmedValue(parameters, {"y"}),
                                             CoordinateSpace::normalized, kDisplay, display),
            r);

  // With only the blank x key allowed, resolution fails on x as invalidValue with no raw text.
  const auto e = errorOf([&] {
    CoordinateResolver::resolveFromParameters(parameters, {"x"}, {"y"}, CoordinateSpace::normalized, kDisplay,
                                              display);
  });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind(), Kind::invalidValue);
  EXPECT_EQ(e->axis(), "x");
  EXPECT_EQ(e->rawValue(), std::nullopt);
}

class RectTargetTest : public ResolvePointTest {
 protected:
  // Places the payload text under the scroll area key, the only key resolveFromPayload reads in
  // these tests.
  static ParameterMap area(const std::string& text) {
    return {{std::string(keys::scrollArea), text}};
  }
};

TEST_F(RectTargetTest, ResolvesWithinTheTolerance) {
  struct Case {
    const char* text;
    Rect bounds;
    Rect expected;
    const char* texts[4];
  };
  // Each member is scaled like a point, so x 250 gives 360, y 500 gives 450, width 500 gives 720
  // and height 100 gives 90. Members may be text, and text is trimmed; extra keys and blanks
  // around the JSON are allowed. Extents slightly past 1000 are accepted: 900 + 100.05, and 999.95
  // + 0.15. The last case's y is -50 + 999.95 / 1000 * 2000 = 1949.9.
  const Case cases[] = {
      {R"({"x":0,"y":0,"width":1000,"height":1000})", {0, 0, 1440, 900}, {0, 0, 1440, 900},
       {"0", "0", "1000", "1000"}},
      {R"({"x":250,"y":"500","width":500.0,"height":" 100 "})", {0, 0, 1440, 900}, {360, 450, 720, 90},
       {"250", "500", "500", "100"}},
      {R"( {"x":900,"y":0,"width":100.05,"height":10,"extra":true} )", {0, 0, 1000, 1000},
       {900, 0, 100.05, 10}, {"900", "0", "100.05", "10"}},
      {R"({"x":0,"y":999.95,"width":10,"height":0.15})", {100, -50, 1000, 2000}, {100, 1949.9, 10, 0.3},
       {"0", "999.95", "10", "0.15"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    display.setMainDisplay(kDisplay, c.bounds);
    const auto t = CoordinateResolver::resolveFromPayload(area(c.text), kDisplay, display);
    EXPECT_DOUBLE_EQ(t.targetRect.x, c.expected.x);
    EXPECT_DOUBLE_EQ(t.targetRect.y, c.expected.y);
    EXPECT_DOUBLE_EQ(t.width(), c.expected.width);
    EXPECT_DOUBLE_EQ(t.height(), c.expected.height);
    EXPECT_EQ(t.displayBounds, c.bounds);
    EXPECT_EQ(t.displayWidth(), c.bounds.width);
    EXPECT_EQ(t.displayHeight(), c.bounds.height);
    EXPECT_EQ(t.xText, c.texts[0]);
    EXPECT_EQ(t.yText, c.texts[1]);
    EXPECT_EQ(t.widthText, c.texts[2]);
    EXPECT_EQ(t.heightText, c.texts[3]);
  }
}

TEST_F(RectTargetTest, Failures) {
  struct Case {
    const char* text;
    bool emptyDisplay;
    Kind kind;
  };
  // A blank payload gives missingValue. Bad JSON, a non-object, or a missing, null or non-numeric
  // member gives invalidValue. A position outside 0 to 1000, or nan, gives outOfRange.
  // invalidValue also covers a size that is zero, negative or infinite, or that reaches past the
  // grid (900 + 100.2, or a width of 1000.05 alone). The last case shows the values are checked
  // before the display.
  const Case cases[] = {
      {"   ", false, Kind::missingValue},
      {"[1,2,3,4]", false, Kind::invalidValue},
      {"not json", false, Kind::invalidValue},
      {"250", false, Kind::invalidValue},
      {R"({"x":0,"y":0,"width":10})", false, Kind::invalidValue},
      {R"({"x":0,"y":0,"width":10,"height":null})", false, Kind::invalidValue},
      {R"({"x":"ten","y":0,"width":10,"height":10})", false, Kind::invalidValue},
      {R"({"x":-1,"y":0,"width":10,"height":10})", false, Kind::outOfRange},
      {R"({"x":0,"y":1000.5,"width":10,"height":10})", false, Kind::outOfRange},
      {R"({"x":"nan","y":0,"width":10,"height":10})", false, Kind::outOfRange},
      {R"({"x":900,"y":0,"width":100.2,"height":10})", false, Kind::invalidValue},
      {R"({"x":900,"y":0,"width":0,"height":10})", false, Kind::invalidValue},
      {R"({"x":0,"y":0,"width":1000.05,"height":10})", false, Kind::invalidValue},
      {R"({"x":0,"y":0,"width":10,"height":-3})", false, Kind::invalidValue},
      {R"({"x":0,"y":0,"width":"inf","height":10})", false, Kind::invalidValue},
      {R"({"x":0,"y":0,"width":"5e-324","height":10})", false, Kind::invalidValue},  // scales to nothing
      {R"({"x":0,"y":0,"width":10,"height":10})", true, Kind::invalidDisplay},
      {R"({"x":0,"y":0,"width":0,"height":10})", true, Kind::invalidValue},  // values before the display
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.emptyDisplay) display.clear();
    else display.setMainDisplay(kDisplay, Rect{0, 0, 1440, 900});
    const auto e = errorOf([&] { CoordinateResolver::resolveFromPayload(area(c.text), kDisplay, display); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), c.kind);
    if (c.kind == Kind::missingValue || c.kind == Kind::invalidValue) {
      EXPECT_EQ(e->axis(), "scrollArea");
    }
    if (c.kind == Kind::invalidValue) {
      // For invalidValue, the raw value is the whole payload text, untrimmed, not the member that
      // failed.
      EXPECT_EQ(e->rawValue(), std::string(c.text));
    }
  }
  // With no scroll area key at all, the error is missingValue, the same as for a blank payload.
  const auto missing = errorOf([&] { CoordinateResolver::resolveFromPayload({}, kDisplay, display); });
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->kind(), Kind::missingValue);
  EXPECT_EQ(missing->axis(), "scrollArea");
}

TEST_F(RectTargetTest, CentreTextsAreInGridUnits) {
  display.setMainDisplay(kDisplay, Rect{0, 0, 1440, 900});
  // The centre is worked in grid units: x = 100 + 300 / 2 = 250 and y = 200.5 + 0.001 / 2 =
  // 200.5005. Both are printed with six decimals, then scaled to 250 * 1.44 = 360 and 200.5005 *
  // 0.9 = 180.45045.
  const auto c = CoordinateResolver::resolveRectCenterFromPayload(
      area(R"({"x":"100","y":200.5,"width":300,"height":"0.001"})"), kDisplay, display);
  EXPECT_EQ(c.xText, "250.000000");
  EXPECT_EQ(c.yText, "200.500500");
  EXPECT_DOUBLE_EQ(c.point.x, 360);
  EXPECT_DOUBLE_EQ(c.point.y, 180.45045);
  EXPECT_EQ(c.space, CoordinateSpace::normalized);
  EXPECT_EQ(c.displayBounds, (Rect{0, 0, 1440, 900}));

  // Texts that are no numbers count as 0; the point comes from the rectangle alone.
  CoordinateResolver::RectTarget odd{"a", " 10", "20", "1e308", Rect{10, 20, 30, 40}, Rect{0, 0, 100, 100}};
  const auto o = CoordinateResolver::resolveRectCenter(odd);
  EXPECT_EQ(o.xText, "10.000000");
  // 0.5e308 has 308 digits before the point, plus ".000000".
  EXPECT_EQ(o.yText.size(), 308 + 7u);  // fixed point, however large
  EXPECT_EQ(o.yText.substr(o.yText.size() - 7), ".000000");
  EXPECT_EQ(o.point, (Point{25, 40}));
  EXPECT_EQ(odd.normalizedCenter(), (Point{10, 0.5e308}));
}

TEST(CoordinateResolverErrorTest, Descriptions) {
  using E = CoordinateResolverError;
  EXPECT_EQ(E::missingValue("scrollArea").description(), "Missing coordinate value for scrollArea.");
  // An empty or absent raw value drops the ": value" part of the description.
  EXPECT_EQ(E::invalidValue("x", "12px").description(), "Invalid coordinate value for x: 12px.");
  EXPECT_EQ(E::invalidValue("x", std::string()).description(), "Invalid coordinate value for x.");
  EXPECT_EQ(E::invalidValue("y", std::nullopt).description(), "Invalid coordinate value for y.");
  // Numbers are printed with at least one decimal, so 5 becomes "5.0". nan and -inf are printed in
  // lower case.
  EXPECT_EQ(E::outOfRange(1000.0001, 5).description(),
            "Normalized coordinate is outside the 0-1000 grid: x=1000.0001, y=5.0.");
  EXPECT_EQ(E::outOfRange(NAN, -INFINITY).description(),
            "Normalized coordinate is outside the 0-1000 grid: x=nan, y=-inf.");
  // The full unsigned 32-bit range of display ids is printed without a sign. what() returns the
  // same text as description().
  EXPECT_EQ(E::invalidDisplay(4294967295u).description(), "Display has no usable bounds: 4294967295.");
  EXPECT_STREQ(E::invalidDisplay(3).what(), "Display has no usable bounds: 3.");
}

}  // namespace
}  // namespace kestrune
