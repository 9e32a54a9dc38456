#pragma once

// The active target of a batch: the application that the most recent successful steps acted on.
// After each successful step it moves to the application the step names, when that resolves to
// a different application; a step that names nothing, or nothing that resolves, leaves it.

#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/batch_types.h"
#include "orchestrator/run_types.h"

namespace kestrune {

class AppBundleIndex;
namespace platform {
class Workspace;
}

// The trimmed text, unless it is blank or one of the names that stand for this program itself
// ("system", "agent", …, compared lower-cased).
std::optional<std::string> nonGenericAppName(std::string_view text);

// The resolved application a step names: for launchApp its text (unless generic), else its
// application parameter; for every other kind the application parameter; with the bundle
// parameter in both cases. Absent when nothing is named or nothing resolves.
std::optional<AppLockTarget> resolveStepTargetApp(platform::Workspace& workspace, AppBundleIndex& index,
                                                  const ActionStep& step);

// Moves the active target to the step's application (for a launch, the launched application)
// when there is none yet or it is a different application. True when it was replaced.
bool resolveScrollTargetApp(platform::Workspace& workspace, AppBundleIndex& index, const ActionStep& step,
                            std::optional<AppLockTarget>& activeTarget);

}  // namespace kestrune
