#pragma once

// What the run engine uses of the window: the Stop control that is shown while a run is active,
// and the one user setting that the step run reads. The window implements the Stop control;
// the permission prompts are execution/permission_gate.h's PermissionPrompts.

#include <string_view>

#include "platform/user_defaults.h"

namespace kestrune {

class Orchestrator;

// The one process-wide Stop control. Its button calls stopRun() on the active owner.
class StopButtonControl {
 public:
  virtual ~StopButtonControl() = default;
  // Makes owner the active one and shows the control; an existing control stays.
  virtual void show(Orchestrator& owner) = 0;
  // Only when owner is the active one: forgets it and removes the control. The orchestrator
  // calls this when it is destroyed, so the control never keeps a dangling owner.
  virtual void hide(Orchestrator& owner) = 0;
};

// The key of the switch of the step run's application check.
inline constexpr std::string_view kApplicationCheckSettingKey = "POINTER_APPLICATION_CHECK";

// The switch under kApplicationCheckSettingKey: true when nothing is stored; otherwise the
// stored text read as a Bool ("true"/"yes" in any letter case or a non-zero integer are true).
bool readBoolSetting(const UserDefaults& defaults);
// The same on the standard user defaults, read afresh at every call.
bool readBoolSetting();

}  // namespace kestrune
