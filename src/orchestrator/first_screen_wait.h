#pragma once

// A run body that lets someone else take the run's first screen: the window captures it once it
// has stepped aside, so the screen shows what the user sees and not the chat. The wait has a
// bound: when no first screen has come by then, the run goes on and its decision loop captures
// the first screen itself (or joins a capture still under way).

#include "foundation/clock.h"
#include "observation/screenshot_session.h"
#include "orchestrator/orchestrator.h"

namespace kestrune {

// Waits at most `limit` for the session's first screen (less when the run is stopped), then runs
// `body`. The session must outlive the returned body.
Orchestrator::RunBody afterFirstScreen(ScreenshotSession& session, Duration limit, Orchestrator::RunBody body);

}  // namespace kestrune
