/*
 * Reads coordinate values from parameter maps, JSON payloads or program numbers, checks them and
 * maps them onto a display. A value is first read as a double by parseAxisValue, and its written
 * text is recovered by rawAxisText. resolvePoint then checks it for its space and scales
 * normalized values from the 0..1000 grid into the bounds read from DisplayBoundsReader.
 * resolveFromPayload does the same for a rectangle given as JSON text, and resolveRectCenter
 * reduces such a rectangle to its centre point. Every failure is thrown as a
 * CoordinateResolverError of one of four kinds.
 */
#include "foundation/coordinate_resolver.h"

#include <cmath>
#include <type_traits>

#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

constexpr double kGridMax = 1000.0;
// The rectangle's extent may run this far past the grid (models round their sizes up); the
// origin and the sizes themselves may not.
constexpr double kExtentTolerance = 0.1;

// Both ends are inclusive: 0 and 1000 are on the grid, 1000.0001 is not.
bool onGrid(double v) { return v >= 0 && v <= kGridMax; }  // false for not-a-number

// A missing key reads as an empty text, which then matches no space name or flag word.
std::string valueOrEmpty(const ParameterMap& parameters, std::string_view key) {
  const auto it = parameters.find(std::string(key));
  return it == parameters.end() ? std::string() : it->second;
}

std::string normalizedWord(const ParameterMap& parameters, std::string_view key) {
  return text::lowercased(text::trimWhitespaceAndNewlines(valueOrEmpty(parameters, key)));
}

// The library also reports unsigned numbers as integers, so the signed branch excludes them rather
// than reading a large unsigned value through int64.
std::optional<double> jsonNumberValue(const json::Value& number) {
  if (number.is_number_integer() && !number.is_number_unsigned())
    return static_cast<double>(number.get<std::int64_t>());
  if (number.is_number_unsigned()) return static_cast<double>(number.get<std::uint64_t>());
  if (number.is_number_float()) return number.get<double>();
  return std::nullopt;
}

// A JSON number's own text: integers in decimal, a float with an integral value as an integer
// when it fits one, any other float in its shortest form.
std::string jsonNumberText(const json::Value& number) {
  if (number.is_number_unsigned()) return numbers::integerText(static_cast<unsigned long long>(number.get<std::uint64_t>()));
  if (number.is_number_integer()) return numbers::integerText(static_cast<long long>(number.get<std::int64_t>()));
  const double v = number.get<double>();
  // Only a finite value within the int64 range may be converted; anything else is written in
  // its shortest decimal form.
  if (numbers::fitsInt64(v) && std::trunc(v) == v && !(v == 0 && std::signbit(v)))
    return numbers::integerText(static_cast<long long>(v));
  // Non-integral values, negative zero and values outside int64 land here; a trailing ".0" is cut,
  // and the size check keeps at least one character before it.
  std::string s = numbers::shortestDecimalText(v);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

double textOrZero(const std::string& s) { return numbers::parseNumberText(s).value_or(0.0); }

// Prefers the value's written text, so a text of " 12.50 " is kept as "12.50" instead of the
// shortest form of 12.5.
std::string textOrShortest(const std::optional<CoordinateResolver::AxisValue>& value, double read) {
  if (auto raw = CoordinateResolver::rawAxisText(value)) return *raw;
  return numbers::shortestDecimalText(read);
}

// The negated comparisons also reject a not-a-number width or height; the empty rectangle of an
// unknown display fails here.
Rect checkedBounds(DisplayBoundsReader& display, uint32_t displayID) {
  const Rect bounds = display.displayBounds(displayID);
  if (!(bounds.width > 0) || !(bounds.height > 0)) throw CoordinateResolverError::invalidDisplay(displayID);
  return bounds;
}

}  // namespace

// Any value outside the two enumerators gives an empty text.
std::string_view rawValue(CoordinateSpace space) {
  switch (space) {
    case CoordinateSpace::normalized:
      return "normalized";
    case CoordinateSpace::screenPixelsTopLeft:
      return "screenPixelsTopLeft";
  }
  return "";
}

std::optional<CoordinateSpace> coordinateSpaceFromRawValue(std::string_view raw) {
  if (raw == "normalized") return CoordinateSpace::normalized;
  if (raw == "screenPixelsTopLeft") return CoordinateSpace::screenPixelsTopLeft;
  return std::nullopt;
}

// --- errors -----------------------------------------------------------------------------------

CoordinateResolverError CoordinateResolverError::missingValue(std::string axis) {
  CoordinateResolverError e(Kind::missingValue);
  e.description_ = "Missing coordinate value for " + axis + ".";
  e.axis_ = std::move(axis);
  return e;
}

// The raw text is appended only when present and non-empty: axis "x" with "abc" gives "Invalid
// coordinate value for x: abc.".
CoordinateResolverError CoordinateResolverError::invalidValue(std::string axis, std::optional<std::string> rawValue) {
  CoordinateResolverError e(Kind::invalidValue);
  e.description_ = "Invalid coordinate value for " + axis;
  if (rawValue && !rawValue->empty()) e.description_ += ": " + *rawValue;
  e.description_ += ".";
  e.axis_ = std::move(axis);
  e.rawValue_ = std::move(rawValue);
  return e;
}

CoordinateResolverError CoordinateResolverError::outOfRange(double x, double y) {
  CoordinateResolverError e(Kind::outOfRange);
  e.x_ = x;
  e.y_ = y;
  e.description_ = "Normalized coordinate is outside the 0-1000 grid: x=" + numbers::shortestDecimalText(x) +
                   ", y=" + numbers::shortestDecimalText(y) + ".";
  return e;
}

CoordinateResolverError CoordinateResolverError::invalidDisplay(uint32_t displayID) {
  CoordinateResolverError e(Kind::invalidDisplay);
  e.displayID_ = displayID;
  e.description_ = "Display has no usable bounds: " + numbers::integerText(static_cast<unsigned long long>(displayID)) + ".";
  return e;
}

// --- values -----------------------------------------------------------------------------------

CoordinateResolver::AxisValue::AxisValue(const json::Value& value) : storage_(OtherKind{}) {
  // A JSON string becomes a text and a JSON number keeps its JSON form; null, booleans, arrays and
  // objects stay OtherKind and later read as no value.
  if (value.is_string()) storage_ = value.get<std::string>();
  else if (value.is_number()) storage_ = JSONNumber{value};
}

Point CoordinateResolver::RectTarget::center() const {
  return {targetRect.x + targetRect.width / 2, targetRect.y + targetRect.height / 2};
}

Point CoordinateResolver::RectTarget::normalizedCenter() const {
  // Works from the texts, not from targetRect, so the centre is in grid units: x "100" and width
  // "300" give 250.
  return {textOrZero(xText) + textOrZero(widthText) * 0.5, textOrZero(yText) + textOrZero(heightText) * 0.5};
}

// Matching happens after trimming and lowercasing, so " ScreenPixelsTopLeft " counts, unlike in
// coordinateSpaceFromRawValue; an unknown space name falls through to the flag check rather than
// failing.
CoordinateSpace CoordinateResolver::parseCoordinateSpace(const ParameterMap& parameters, CoordinateSpace defaultSpace) {
  const std::string space = normalizedWord(parameters, keys::coordinateSpace);
  if (space == "normalized") return CoordinateSpace::normalized;
  if (space == "screenpixelstopleft") return CoordinateSpace::screenPixelsTopLeft;
  if (normalizedWord(parameters, keys::normalizedCoordinates) == keys::normalizedFlagWord)
    return CoordinateSpace::normalized;
  return defaultSpace;
}

std::optional<std::string> CoordinateResolver::firstTrimmedValue(const ParameterMap& parameters,
                                                                 const std::vector<std::string>& keys) {
  // Keys are tried in the order given, and a key whose value is blank is skipped like a missing
  // one.
  for (const auto& key : keys) {
    const auto it = parameters.find(key);
    if (it == parameters.end()) continue;
    std::string trimmed = text::trimWhitespaceAndNewlines(it->second);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::optional<double> CoordinateResolver::parseAxisValue(const std::optional<AxisValue>& value) {
  if (!value) return std::nullopt;
  // Program numbers widen to double, texts are trimmed before parsing, and OtherKind gives no
  // value.
  return std::visit(
      [](const auto& v) -> std::optional<double> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) return v;
        else if constexpr (std::is_same_v<T, std::int64_t>) return static_cast<double>(v);
        else if constexpr (std::is_same_v<T, float>) return static_cast<double>(v);
        else if constexpr (std::is_same_v<T, AxisValue::JSONNumber>) return jsonNumberValue(v.number);
        else if constexpr (std::is_same_v<T, std::string>)
          return numbers::parseNumberText(text::trimWhitespaceAndNewlines(v));
        else return std::nullopt;
      },
      value->storage());
}

std::optional<std::string> CoordinateResolver::rawAxisText(const std::optional<AxisValue>& value) {
  if (!value) return std::nullopt;
  // A blank text gives no text, so an error for it carries no raw value.
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          std::string trimmed = text::trimWhitespaceAndNewlines(v);
          if (trimmed.empty()) return std::nullopt;
          return trimmed;
        } else if constexpr (std::is_same_v<T, AxisValue::JSONNumber>) {
          return jsonNumberText(v.number);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return numbers::integerText(static_cast<long long>(v));
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          return numbers::shortestDecimalText(v);
        } else {
          return std::nullopt;
        }
      },
      value->storage());
}

// --- resolution -------------------------------------------------------------------------------

CoordinateResolver::ResolvedPoint CoordinateResolver::resolvePoint(const std::optional<AxisValue>& x,
                                                                   const std::optional<AxisValue>& y,
                                                                   CoordinateSpace space, uint32_t displayID,
                                                                   DisplayBoundsReader& display) {
  // x is read before y, so when both are bad the error names x; the display is only asked after
  // both values have been read.
  const auto xValue = parseAxisValue(x);
  if (!xValue) throw CoordinateResolverError::invalidValue("x", rawAxisText(x));
  const auto yValue = parseAxisValue(y);
  if (!yValue) throw CoordinateResolverError::invalidValue("y", rawAxisText(y));
  const Rect bounds = checkedBounds(display, displayID);

  Point point;
  switch (space) {
    case CoordinateSpace::screenPixelsTopLeft:
      // Pixel values get only a finiteness check, no range check; the display bounds are still
      // required and returned.
      if (!std::isfinite(*xValue) || !std::isfinite(*yValue))
        throw CoordinateResolverError::invalidValue("x/y", std::string("non-finite"));
      point = {*xValue, *yValue};
      break;
    case CoordinateSpace::normalized:
      if (!onGrid(*xValue) || !onGrid(*yValue)) throw CoordinateResolverError::outOfRange(*xValue, *yValue);
      // Scales into the display's bounds: x 500 on a display at x 1920 with width 1280 gives 1920
      // + 0.5 × 1280 = 2560.
      point = {bounds.x + (*xValue / kGridMax) * bounds.width, bounds.y + (*yValue / kGridMax) * bounds.height};
      break;
  }
  return ResolvedPoint{textOrShortest(x, *xValue), textOrShortest(y, *yValue), point, bounds, space};
}

CoordinateResolver::ResolvedPoint CoordinateResolver::resolveFromParameters(
    const ParameterMap& parameters, const std::vector<std::string>& xKeys, const std::vector<std::string>& yKeys,
    CoordinateSpace space, uint32_t displayID, DisplayBoundsReader& display) {
  std::optional<AxisValue> x;
  std::optional<AxisValue> y;
  // A blank or missing value leaves the axis empty, which resolvePoint reports as invalidValue
  // without raw text, not as missingValue.
  if (auto v = firstTrimmedValue(parameters, xKeys)) x.emplace(std::move(*v));
  if (auto v = firstTrimmedValue(parameters, yKeys)) y.emplace(std::move(*v));
  return resolvePoint(x, y, space, displayID, display);
}

CoordinateResolver::RectTarget CoordinateResolver::resolveFromPayload(const ParameterMap& parameters,
                                                                      uint32_t displayID,
                                                                      DisplayBoundsReader& display) {
  const std::string name(keys::scrollArea);
  const auto it = parameters.find(name);
  const std::string trimmed = it == parameters.end() ? std::string() : text::trimWhitespaceAndNewlines(it->second);
  // Only an absent or blank payload is missingValue; any text that is not the expected object is
  // invalidValue carrying the trimmed text.
  if (trimmed.empty()) throw CoordinateResolverError::missingValue(name);
  const auto invalid = [&] { return CoordinateResolverError::invalidValue(name, trimmed); };

  const auto object = json::parse(trimmed);
  if (!object || !object->is_object()) throw invalid();

  std::optional<AxisValue> members[4];
  const char* const memberKeys[4] = {"x", "y", "width", "height"};
  // All four members are required; a JSON string that holds a number is accepted through the text
  // branch of parseAxisValue.
  for (int i = 0; i < 4; ++i) {
    const json::Value* m = json::member(*object, memberKeys[i]);
    if (m == nullptr) throw invalid();
    members[i].emplace(*m);
  }
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const auto read = parseAxisValue(members[i]);
    if (!read) throw invalid();
    v[i] = *read;
  }
  const double x = v[0], y = v[1], width = v[2], height = v[3];
  // An origin off the grid is outOfRange, while bad sizes are invalidValue. Sizes must be above 0
  // and at most 1000, and the far edge may pass 1000 by kExtentTolerance: x 900 with width 100.05
  // ends at 1000.05 and passes, but width 100.2 does not.
  if (!onGrid(x) || !onGrid(y)) throw CoordinateResolverError::outOfRange(x, y);
  const bool sizesOk = width > 0 && width <= kGridMax && height > 0 && height <= kGridMax &&
                       x + width <= kGridMax + kExtentTolerance && y + height <= kGridMax + kExtentTolerance;
  if (!sizesOk) throw invalid();

  const Rect bounds = checkedBounds(display, displayID);
  // Example: display {0, 0, 1000, 800} with x 100, y 200, width 300 and height 100 gives {100,
  // 160, 300, 80}.
  const Rect target{bounds.x + (x / kGridMax) * bounds.width, bounds.y + (y / kGridMax) * bounds.height,
                              (width / kGridMax) * bounds.width, (height / kGridMax) * bounds.height};
  // The scaled sizes are checked again before use.
  if (!(target.width > 0) || !(target.height > 0)) throw invalid();

  return RectTarget{textOrShortest(members[0], x), textOrShortest(members[1], y), textOrShortest(members[2], width),
                    textOrShortest(members[3], height), target, bounds};
}

CoordinateResolver::ResolvedPoint CoordinateResolver::resolveRectCenter(const RectTarget& target) {
  // The text fields hold the grid centre from normalizedCenter, formatted by fixedText with 6,
  // while the point is the display-space centre of targetRect; the space is always normalized.
  const Point grid = target.normalizedCenter();
  return ResolvedPoint{numbers::fixedText(grid.x, 6), numbers::fixedText(grid.y, 6), target.center(),
                       target.displayBounds, CoordinateSpace::normalized};
}

CoordinateResolver::ResolvedPoint CoordinateResolver::resolveRectCenterFromPayload(const ParameterMap& parameters,
                                                                                   uint32_t displayID,
                                                                                   DisplayBoundsReader& display) {
  return resolveRectCenter(resolveFromPayload(parameters, displayID, display));
}

}  // namespace kestrune
