#pragma once

// The application lock of a run: which application a step acts in, whether that is the
// application the run is locked to, and which application the lock names after the step. The
// check never refuses a step; a step that moves to another application only earns a note.
//
// Every resolution and sameness test reads the workspace afresh; the installed applications come
// from the index, which scans them once.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/action_vocabulary.h"
#include "orchestrator/batch_types.h"
#include "orchestrator/run_types.h"

namespace kestrune {

class AppBundleIndex;
namespace platform {
class Workspace;
}

// One part of a target: trimmed of white space and newlines, absent when nothing is left; the
// letter case is kept.
std::optional<std::string> normalizedComponent(const std::optional<std::string>& text);
// The bundle identifier when present, else the name, else "-".
std::string displayText(const AppLockTarget& target);
// The label of a target in log lines: its display text, or a fixed label when absent.
std::string shortLabelOrDash(const std::optional<AppLockTarget>& target);

// The value under `key` when that key is present (even blank), else the value under
// `alternative`, else absent. A present blank key never falls back.
std::optional<std::string> firstPresentParameter(const std::map<std::string, std::string>& parameters,
                                                 std::string_view key, std::string_view alternative);

// launchApp, typeText, the clicks, the drag and the scroll run under the lock.
bool isLockedActionKind(const ActionType& type);

// The application a step names: for launchApp its text and bundle parameter, for the other locked
// kinds its application and bundle parameters; nothing for other kinds, for a step carrying the
// normalized-coordinates flag, and when both parts are absent.
std::optional<AppLockTarget> appLockTarget(const ActionStep& step, const ActionType& type);

// Whether two targets are the same application: by their resolved bundle identifiers when both
// resolve to one, else by their own names (trimmed, lower-cased), which must both be present.
bool isSameApp(platform::Workspace& workspace, AppBundleIndex& index, const AppLockTarget& first,
               const AppLockTarget& second);

struct AppLockCheckResult {
  AppExecutionLockState lockState;  // always the state passed to the check
  std::optional<std::string> note;  // what there is to report about the step's application
  bool blocked = false;             // the check lets every step run
};

class ApplicationLock {
 public:
  ApplicationLock(platform::Workspace& workspace, AppBundleIndex& index) : workspace_(workspace), index_(index) {}

  // Compares the step's application with the locked one before the step runs.
  AppLockCheckResult checkAppLock(const ActionStep& step, const AppExecutionLockState& lockState);

  // The lock target after the step has run: the step's application as it resolves now (for a
  // launch, the launched application), else the current target unchanged.
  std::optional<AppLockTarget> refreshAppLock(const ActionStep& step, const std::optional<AppLockTarget>& current);

 private:
  platform::Workspace& workspace_;
  AppBundleIndex& index_;
};

}  // namespace kestrune
