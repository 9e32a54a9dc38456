/*
 * Maps each run phase to its case name through one table indexed by the enum's value, and back
 * again by a linear search of that same table.
 */
#include "orchestrator/run_types.h"

#include <array>

namespace kestrune {
namespace {

// The order must match the enum's declaration order.
constexpr std::array<std::string_view, 11> kPhaseNames = {
    "idle",      "initialLook", "planning",      "askingEyes", "waitingForUser", "waitingForPermission",
    "executing", "verifying",   "memoryWriting", "done",       "error",
};

}  // namespace

std::string_view rawValue(RunPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

std::optional<RunPhase> runPhaseFromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == raw) return static_cast<RunPhase>(i);
  }
  return std::nullopt;
}

}  // namespace kestrune
