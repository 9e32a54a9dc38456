#pragma once

// The two value types that the whole run engine shares: one planned step of a decision, and the
// phase of a run as the window shows it.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/action_vocabulary.h"
#include "foundation/uuid.h"

namespace kestrune {

// One planned step: built from a decision by the plan normalisation, carried out by the batch
// executor. Its identity is its id.
struct ActionStep {
  Uuid id = Uuid::random();
  std::string actionType;  // the kind's name as the decision gave it
  std::string text;        // the target application as named, else the kind's name
  ParameterMap parameters;
};

enum class RunPhase {
  idle,
  initialLook,
  planning,
  askingEyes,
  waitingForUser,
  waitingForPermission,
  executing,
  verifying,
  memoryWriting,
  done,
  error,
};

// The raw value is the case name.
std::string_view rawValue(RunPhase phase);
// Exact, case-sensitive match against the eleven raw values.
std::optional<RunPhase> runPhaseFromRawValue(std::string_view raw);

}  // namespace kestrune

// A phase hashes as its raw-value text.
template <>
struct std::hash<kestrune::RunPhase> {
  std::size_t operator()(kestrune::RunPhase phase) const noexcept {
    return std::hash<std::string_view>{}(kestrune::rawValue(phase));
  }
};
