/*
 * Wraps a run body so it first waits, bounded and stoppable, for the session's first screen, logs
 * only a wait that expired without a stop, then runs the body when one is set.
 */
#include "orchestrator/first_screen_wait.h"

#include <utility>

#include "foundation/diagnostics.h"

namespace kestrune {

Orchestrator::RunBody afterFirstScreen(ScreenshotSession& session, Duration limit, Orchestrator::RunBody body) {
  return [&session, limit, body = std::move(body)](RunContext& run) {
    if (!session.waitForInitialScreenCapture(run.stopToken(), limit) && !run.stopRequested()) {
      diagnostic(LogChannel::l, "FIRST_SCREEN_WAIT_EXPIRED the run captures its first screen itself");
    }
    if (body) body(run);
  };
}

}  // namespace kestrune
