#pragma once

// The value types that the whole run engine shares: one planned step of a decision, the phase of
// a run as the window shows it, and the ticket that names a run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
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

// One run as everybody outside its thread names it. The orchestrator makes it when the run
// starts and publishes it with every snapshot; work started for a run (a capture, a permission
// notice) carries it, so that it ends with that run and never touches a later one.
struct RunTicket {
  std::uint64_t generation = 0;  // every start makes a larger one; 0 before the first run
  std::stop_token stop;          // requested when that run ends, however it ends

  bool operator==(const RunTicket&) const = default;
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
