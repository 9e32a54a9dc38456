#pragma once

// What the back end knows about one element of an application, fact by fact. Each fact is one
// call (or part of the bulk cache read); a fact once fetched, with a value or an error, is kept
// for the lifetime of the application view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/atspi/atspi_vocabulary.h"
#include "platform/atspi/dbus_link.h"

namespace kestrune::platform::atspi {

inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

enum Fact : uint32_t {
  kFactRole,
  kFactName,
  kFactDescription,
  kFactStates,
  kFactParent,
  kFactChildren,
  kFactExtents,
  kFactActions,
  kFactAccessibleId,
  kFactText,
  kFactCurrentValue,
  kFactRoleName,
  kFactCount,
};

constexpr uint32_t bit(Fact f) { return 1u << f; }
// The facts the bulk cache read gives for every element it lists.
constexpr uint32_t kBulkFacts =
    bit(kFactRole) | bit(kFactName) | bit(kFactDescription) | bit(kFactStates) | bit(kFactParent);

// The interfaces that some facts are read through.
enum Interface : uint32_t {
  kInterfaceComponent = 1u << 0,
  kInterfaceAction = 1u << 1,
  kInterfaceText = 1u << 2,
  kInterfaceValue = 1u << 3,
};
inline constexpr const char* kComponentInterface = "org.a11y.atspi.Component";
inline constexpr const char* kActionInterface = "org.a11y.atspi.Action";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kValueInterface = "org.a11y.atspi.Value";

// The bit of an interface named in the bulk read; 0 for the others.
inline uint32_t interfaceBit(std::string_view name) {
  if (name == kComponentInterface) return kInterfaceComponent;
  if (name == kActionInterface) return kInterfaceAction;
  if (name == kTextInterface) return kInterfaceText;
  if (name == kValueInterface) return kInterfaceValue;
  return 0;
}

inline bool isNullRef(const ObjectRef& r) { return r.bus.empty() || r.path == kNullPath; }

struct NodeFacts {
  uint32_t have = 0;  // facts fetched, with a value or an error
  std::array<AXError, kFactCount> error{};
  uint32_t role = 0;
  std::string name;
  std::string description;
  StateSet states{};
  ObjectRef parent;
  std::vector<ObjectRef> children;
  std::array<int32_t, 4> extents{};
  std::vector<std::string> actions;
  std::string accessibleId;
  std::string text;
  double currentValue = 0;
  std::string roleName;
  // From the bulk read: which of the interfaces that some facts need the element has (bits of
  // Interface), so that absent ones go unasked; nothing when unknown.
  std::optional<uint32_t> interfaces;
};

}  // namespace kestrune::platform::atspi
