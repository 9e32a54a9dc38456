#pragma once

// The outcome of one executed step, as the step run describes it, and the function that carries
// out one step for the screenshot session.

#include <functional>
#include <optional>
#include <string>

#include "foundation/action_receipt.h"
#include "foundation/clock.h"

namespace kestrune {

struct Observation {
  std::string text;
  std::optional<AXActionReceipt> receipt;
  SystemTime timestamp;
  bool operator==(const Observation&) const = default;
};

// Carries out one step (activation, pointer fallbacks, the executor call) and describes its
// outcome. Failures are described in the returned observation, never thrown.
using StepFunction = std::function<Observation()>;

}  // namespace kestrune
