#pragma once

// What the back end knows about one element of an application, fact by fact. Each fact is one
// call (or part of the bulk cache read); a fact once fetched, with a value or an error, is kept
// for the lifetime of the application view.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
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
  // From the bulk read: the element's interfaces, which let absent ones go unasked.
  std::optional<std::vector<std::string>> interfaces;
};

}  // namespace kestrune::platform::atspi
