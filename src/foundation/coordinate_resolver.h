#pragma once

// Turns the numbers with which the models and the plan name pointer targets into points and
// rectangles on a display, with the checks that decide whether those numbers are usable. The
// text of every number is kept as it was written so that log lines and retry feedback can
// repeat it.

#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/action_vocabulary.h"
#include "foundation/geometry.h"
#include "foundation/json.h"

namespace kestrune {

enum class CoordinateSpace {
  normalized,           // a 0..1000 grid over the display, 0 at the left and top edges
  screenPixelsTopLeft,  // global display coordinates, used as they are
};

std::string_view rawValue(CoordinateSpace space);
// Exact and case-sensitive; any other text gives nothing.
std::optional<CoordinateSpace> coordinateSpaceFromRawValue(std::string_view raw);

class CoordinateResolverError : public std::exception {
 public:
  enum class Kind { missingValue, invalidValue, outOfRange, invalidDisplay };

  static CoordinateResolverError missingValue(std::string axis);
  static CoordinateResolverError invalidValue(std::string axis, std::optional<std::string> rawValue);
  static CoordinateResolverError outOfRange(double x, double y);
  static CoordinateResolverError invalidDisplay(uint32_t displayID);

  Kind kind() const { return kind_; }
  // missingValue and invalidValue: the axis or parameter concerned.
  const std::string& axis() const { return axis_; }
  // invalidValue: the offending text, when there is one.
  const std::optional<std::string>& rawValue() const { return rawValue_; }
  // outOfRange: the values read.
  double x() const { return x_; }
  double y() const { return y_; }
  // invalidDisplay: the display concerned.
  uint32_t displayID() const { return displayID_; }

  // The readable message of the error.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit CoordinateResolverError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string axis_;
  std::optional<std::string> rawValue_;
  double x_ = 0;
  double y_ = 0;
  uint32_t displayID_ = 0;
  std::string description_;
};

class CoordinateResolver {
 public:
  // One coordinate value as the callers hold it: a text from a parameter map, a number the
  // program computed, or a member of a decoded JSON object (a JSON number is kept as the
  // reader delivered it, a JSON string becomes a text, anything else is of another kind).
  class AxisValue {
   public:
    struct JSONNumber {
      json::Value number;
    };
    struct OtherKind {};
    using Storage = std::variant<double, std::int64_t, float, JSONNumber, std::string, OtherKind>;

    AxisValue(std::string text) : storage_(std::move(text)) {}                      // NOLINT
    AxisValue(std::string_view text) : storage_(std::string(text)) {}               // NOLINT
    AxisValue(const char* text) : storage_(std::string(text)) {}                    // NOLINT
    AxisValue(double value) : storage_(value) {}                                    // NOLINT
    AxisValue(float value) : storage_(value) {}                                     // NOLINT
    template <std::signed_integral T>
    AxisValue(T value) : storage_(static_cast<std::int64_t>(value)) {}              // NOLINT
    AxisValue(const json::Value& value);                                            // NOLINT

    const Storage& storage() const { return storage_; }

   private:
    Storage storage_;
  };

  struct ResolvedPoint {
    std::string xText;
    std::string yText;
    Point point;
    Rect displayBounds;
    CoordinateSpace space = CoordinateSpace::screenPixelsTopLeft;

    double displayWidth() const { return displayBounds.width; }
    double displayHeight() const { return displayBounds.height; }
    bool operator==(const ResolvedPoint&) const = default;
  };

  struct RectTarget {
    std::string xText;
    std::string yText;
    std::string widthText;
    std::string heightText;
    Rect targetRect;
    Rect displayBounds;

    // The midpoint of targetRect in display coordinates.
    Point center() const;
    double width() const { return targetRect.width; }
    double height() const { return targetRect.height; }
    double displayWidth() const { return displayBounds.width; }
    double displayHeight() const { return displayBounds.height; }
    // The centre in grid units, read from the four texts (a text that is no number counts as 0).
    Point normalizedCenter() const;
    bool operator==(const RectTarget&) const = default;
  };

  // The space named by the coordinate-space key, else normalized when the normalized flag is
  // set, else the default.
  static CoordinateSpace parseCoordinateSpace(const ParameterMap& parameters, CoordinateSpace defaultSpace);

  // The first value, in key order, that is not blank after trimming; returned trimmed.
  static std::optional<std::string> firstTrimmedValue(const ParameterMap& parameters,
                                                      const std::vector<std::string>& keys);

  static std::optional<double> parseAxisValue(const std::optional<AxisValue>& value);
  // The value's text as it was written (trimmed for a text).
  static std::optional<std::string> rawAxisText(const std::optional<AxisValue>& value);

  // Each of these reads the bounds of displayID from display afresh, after the values are read. Throws CoordinateResolverError.
  static ResolvedPoint resolvePoint(const std::optional<AxisValue>& x, const std::optional<AxisValue>& y,
                                    CoordinateSpace space, uint32_t displayID, DisplayBoundsReader& display);
  static ResolvedPoint resolveFromParameters(const ParameterMap& parameters,
                                             const std::vector<std::string>& xKeys,
                                             const std::vector<std::string>& yKeys, CoordinateSpace space,
                                             uint32_t displayID, DisplayBoundsReader& display);
  // The normalized rectangle held as JSON text under keys::scrollArea.
  static RectTarget resolveFromPayload(const ParameterMap& parameters, uint32_t displayID,
                                       DisplayBoundsReader& display);
  static ResolvedPoint resolveRectCenter(const RectTarget& target);
  static ResolvedPoint resolveRectCenterFromPayload(const ParameterMap& parameters, uint32_t displayID,
                                                    DisplayBoundsReader& display);
};

}  // namespace kestrune
