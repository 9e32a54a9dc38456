#pragma once

// One step of a batch from its planned form to the executor: the instruction, the preparation
// of the desktop (the typing target, the scroll or pointer target brought forward), the
// pointer-location asks and the pointer check for pointer steps, the wait for the permission to
// drive the desktop, and the executor call. Every outcome, a refusal or a failure included,
// comes back as an observation with a filled receipt; nothing is thrown.
//
// A Stop is looked at before every activation, every pointer-location ask and the executor
// call: a stopped step ends blocked with the fixed stop text and detail, and nothing further
// touches the desktop.

#include "orchestrator/orchestrator.h"
#include "orchestrator/run_types.h"
#include "orchestrator/step_services.h"

namespace kestrune {

// Runs on the run's thread. Reads and writes the run's two location-ask counters; publishes
// only the phase (askingEyes while a target is located or a scroll target was brought forward;
// error with the retry text after an executor failure), and nothing once the run is stopped.
Observation executeStep(RunContext& run, StepServices& services, const ActionStep& step);

}  // namespace kestrune
