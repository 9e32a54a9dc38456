#pragma once

// Reading other applications' user-interface elements by attribute name.
//
// The vocabulary is the one the observation code is written in: an element of an application
// answers attributes such as "AXRole", "AXTitle", "AXPosition", "AXSize", "AXChildren",
// "AXFocusedWindow"; a read gives a result code and, on success, a value of one of seven kinds
// (element, string, number, point, size, error code, array). Back ends translate their own
// accessibility system into these names; nothing above the platform layer sees the translation.
//
// Every operation may be called from several threads at once. No operation throws: failures are
// result codes. Element references are reference-counted handles that the caller owns.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/accessibility_trust.h"

namespace kestrune::platform {

struct AXPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AXPoint&) const = default;
};

struct AXSize {
  double width = 0;
  double height = 0;
  bool operator==(const AXSize&) const = default;
};

// Result codes, numbered as the accessibility API that the observation code was designed against
// numbers them, so that logs and tests compare the same values everywhere.
enum class AXError : int32_t {
  success = 0,
  failure = -25200,               // the request failed for a reason of the target's own
  illegalArgument = -25201,
  invalidUIElement = -25202,      // the element is gone (its window closed, its application quit)
  cannotComplete = -25204,        // no answer in time, or no connection to the application
  attributeUnsupported = -25205,  // the element does not have this attribute
  actionUnsupported = -25206,
  notImplemented = -25208,
  apiDisabled = -25211,           // accessibility is switched off for the session
  noValue = -25212,               // the attribute exists but holds nothing now
};

// An element of some application. Opaque: only the back end that made it can read it.
class AXElement {
 public:
  virtual ~AXElement() = default;

 protected:
  AXElement() = default;
  AXElement(const AXElement&) = delete;
  AXElement& operator=(const AXElement&) = delete;
};

using AXElementRef = std::shared_ptr<AXElement>;

// Identity of an element reference for seen-sets: the address of the reference object. A back
// end hands out one reference object per element for as long as any holder keeps it, so this is
// also stable per element: reading the same child twice gives the same identity.
inline uintptr_t elementIdentity(const AXElementRef& element) {
  return reinterpret_cast<uintptr_t>(element.get());
}

// A number; `isBoolean` marks the values that the target reported as true/false (1 and 0).
struct AXNumber {
  double value = 0;
  bool isBoolean = false;
  bool operator==(const AXNumber&) const = default;
};

struct AXValue;
using AXArray = std::vector<AXValue>;

struct AXValue {
  using Storage = std::variant<AXElementRef, std::string, AXNumber, AXPoint, AXSize, AXError, AXArray>;
  Storage storage;

  AXValue() : storage(AXError::noValue) {}
  AXValue(AXElementRef e) : storage(std::move(e)) {}
  AXValue(std::string s) : storage(std::move(s)) {}
  AXValue(const char* s) : storage(std::string(s)) {}
  AXValue(AXNumber n) : storage(n) {}
  AXValue(AXPoint p) : storage(p) {}
  AXValue(AXSize s) : storage(s) {}
  AXValue(AXError e) : storage(e) {}
  AXValue(AXArray a) : storage(std::move(a)) {}

  static AXValue number(double v) { return AXValue(AXNumber{v, false}); }
  static AXValue boolean(bool v) { return AXValue(AXNumber{v ? 1.0 : 0.0, true}); }

  // Typed views; null when the value is of another kind.
  const AXElementRef* element() const { return std::get_if<AXElementRef>(&storage); }
  const std::string* string() const { return std::get_if<std::string>(&storage); }
  const AXNumber* numberValue() const { return std::get_if<AXNumber>(&storage); }
  const AXPoint* point() const { return std::get_if<AXPoint>(&storage); }
  const AXSize* size() const { return std::get_if<AXSize>(&storage); }
  const AXError* error() const { return std::get_if<AXError>(&storage); }
  const AXArray* array() const { return std::get_if<AXArray>(&storage); }
};

// isProcessTrusted (from AccessibilityTrust): the accessibility system of the session is up and
// switched on, and synthetic input works, so this process may read other applications' elements
// and send them input.
class Accessibility : public AccessibilityTrust {
 public:

  // Switches the session's accessibility on (after the user agreed to it). True when it is on
  // afterwards. Applications started before may need a restart to take part.
  virtual bool enableAccessibility() = 0;

  // The application element of a running process. Always an element; when the process has no
  // accessible application, every read of it fails with `invalidUIElement`. Each call gives a
  // fresh view of the application: elements reached from it may remember what they read, so a
  // caller that wants to see later changes asks for a new application element.
  virtual AXElementRef createApplication(int32_t processID) = 0;

  // Why an application element made by createApplication has no application behind it, so that
  // a caller can say whose fault an empty answer is: the process's (it has no accessible
  // application) or the accessibility service's (its registry of applications did not answer,
  // or accessibility is off). `found` when the element stands for an application.
  enum class ApplicationLookup { found, noApplication, registryUnresponsive, accessibilityOff };
  virtual ApplicationLookup applicationLookup(const AXElementRef& application) {
    (void)application;
    return ApplicationLookup::found;
  }

  // One attribute. On success `out` holds the value; on failure `out` is left alone.
  virtual AXError copyAttributeValue(const AXElementRef& element, std::string_view attribute,
                                     AXValue& out) = 0;

  // Several attributes in one request. On success `out` holds one value per name, in order; an
  // attribute that could not be read holds its `AXError` in its place.
  virtual AXError copyMultipleAttributeValues(const AXElementRef& element,
                                              const std::vector<std::string>& attributes,
                                              std::vector<AXValue>& out) = 0;

  // Number of entries of an array-valued attribute.
  virtual AXError getAttributeValueCount(const AXElementRef& element, std::string_view attribute,
                                         int64_t& count) = 0;

  // At most `maxValues` entries of an array-valued attribute, starting at `index`.
  virtual AXError copyAttributeValues(const AXElementRef& element, std::string_view attribute,
                                      int64_t index, int64_t maxValues, AXArray& out) = 0;

  // Names of the attributes the element answers.
  virtual AXError copyAttributeNames(const AXElementRef& element, std::vector<std::string>& out) = 0;

  // Names of the actions the element can perform ("AXPress", …).
  virtual AXError copyActionNames(const AXElementRef& element, std::vector<std::string>& out) = 0;
};

// The stop token of the reads made on this thread. While an AXStopScope lives, a request that is
// waiting for its answer gives up (with `cannotComplete`) soon after the token is triggered,
// instead of waiting out its time-out; a request made after that fails at once. Each thread that
// reads for a stoppable job opens its own scope.
inline thread_local std::stop_token currentAXStop;

class AXStopScope {
 public:
  explicit AXStopScope(std::stop_token stop) : previous_(std::move(currentAXStop)) { currentAXStop = std::move(stop); }
  ~AXStopScope() { currentAXStop = std::move(previous_); }
  AXStopScope(const AXStopScope&) = delete;
  AXStopScope& operator=(const AXStopScope&) = delete;

 private:
  std::stop_token previous_;
};

// Attribute names used across the platform layer and the observation code.
namespace ax {
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view roleDescription = "AXRoleDescription";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view help = "AXHelp";
inline constexpr std::string_view identifier = "AXIdentifier";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view position = "AXPosition";
inline constexpr std::string_view size = "AXSize";
inline constexpr std::string_view enabled = "AXEnabled";
inline constexpr std::string_view focused = "AXFocused";
inline constexpr std::string_view parent = "AXParent";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view visibleChildren = "AXVisibleChildren";
inline constexpr std::string_view selectedChildren = "AXSelectedChildren";
inline constexpr std::string_view rows = "AXRows";
inline constexpr std::string_view tabs = "AXTabs";
inline constexpr std::string_view window = "AXWindow";
inline constexpr std::string_view windows = "AXWindows";
inline constexpr std::string_view focusedWindow = "AXFocusedWindow";
inline constexpr std::string_view mainWindow = "AXMainWindow";
inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view expanded = "AXExpanded";
// The expansion hint: true when the element shows its children now, false when it could show
// them but does not; absent for elements that cannot expand.
inline constexpr std::string_view disclosing = "AXDisclosing";
inline constexpr std::string_view pressAction = "AXPress";
}  // namespace ax

}  // namespace kestrune::platform
