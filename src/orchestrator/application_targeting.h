#pragma once

// The application a run's steps act in: the value types that the application lock, the active
// target of a batch and the activation before a step share.

#include <optional>
#include <string>

namespace kestrune {

// An application as a step or the lock names it. Targets made by the lock code never hold an
// empty text, and never both parts absent (then the optional target itself is absent).
struct AppLockTarget {
  std::optional<std::string> appName;
  std::optional<std::string> bundleID;
};

// The application the run is locked to; absent until the first locked step has run.
struct AppExecutionLockState {
  std::optional<AppLockTarget> target;
};

// The application the most recent successful steps acted on; the decision loop hands it into a
// batch and the batch returns it.
struct ActiveTargetState {
  std::optional<AppLockTarget> target;
};

}  // namespace kestrune
