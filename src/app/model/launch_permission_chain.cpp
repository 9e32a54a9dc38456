/*
 * Runs the launch's permission questions as a one-shot sequence. start arms a timer, and the timer
 * asks for accessibility on the blocking work. That answer either finishes at once or registers
 * the chain as a model observer until the model's readings report accessibility granted. finish
 * then queues the screen-capture request, the terminal step and the priming capture as a single
 * job on the same work.
 */
#include "app/model/launch_permission_chain.h"

#include <exception>
#include <utility>

namespace kestrune {

LaunchPermissionChain::LaunchPermissionChain(Services services)
    : loop_(services.loop),
      model_(services.model),
      prompts_(services.prompts),
      work_(services.work),
      captureMainDisplay_(std::move(services.captureMainDisplay)) {}

LaunchPermissionChain::~LaunchPermissionChain() {
  // Ending the lifetime first makes any completion still queued by a worker do nothing once it
  // reaches the GUI thread.
  lifetime_.end();
  loop_.cancel(delay_);
  stopWatching();
}

void LaunchPermissionChain::start() {
  // std::exchange returns the old flag, so only the first call arms the timer.
  if (std::exchange(started_, true)) return;
  delay_ = loop_.postAfter(launchPermissionDelay, lifetime_.guard([this] {
                             delay_ = {};
                             askForAccessibility();
                           }));
}

// Forced: the question comes even where earlier ones were declined. The prompt reads the trust
// itself and asks nothing when it is on already.
void LaunchPermissionChain::askForAccessibility() {
  runGuarded(work_, lifetime_, [&prompts = prompts_, this](std::stop_token stop) -> std::function<void()> {
    if (stop.stop_requested()) return nullptr;
    (void)prompts.ensureAccessibilityTrusted(true);
    return [this] { goOnOnceTrusted(); };
  });
}

void LaunchPermissionChain::goOnOnceTrusted() {
  if (model_.permissionStatus().accessibilityGranted) {
    finish();
  } else if (!watching_) {
    watching_ = true;
    model_.addObserver(this);
  }
}

void LaunchPermissionChain::permissionStatusChanged() {
  if (watching_ && model_.permissionStatus().accessibilityGranted) finish();
}

void LaunchPermissionChain::finish() {
  stopWatching();
  // finish can be reached both from goOnOnceTrusted and from a model notification; this flag keeps
  // the follow-up job to one, while stopWatching still detaches the observer on every call.
  if (std::exchange(finished_, true)) return;
  work_.run([&prompts = prompts_, capture = captureMainDisplay_](std::stop_token stop) -> std::function<void()> {
    if (stop.stop_requested()) return nullptr;
    (void)prompts.ensureScreenCaptureAccess(true);
    prompts.promptTerminalAutomationOnce();
    // The token is checked again because the prompts before it may block for long; without a
    // capture function the job just ends.
    if (stop.stop_requested() || !capture) return nullptr;
    try {
      capture(stop);
    } catch (const std::exception&) {
      // The capture only primes the capture path; a failure shows where a run captures.
    }
    return nullptr;
  });
}

void LaunchPermissionChain::stopWatching() {
  if (!std::exchange(watching_, false)) return;
  model_.removeObserver(this);
}

}  // namespace kestrune
