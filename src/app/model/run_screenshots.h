#pragma once

// The run's screenshot session as the chat window drives it: the window captures the run's first
// screen once it has stepped aside, and a fresh frame after the user has answered a question.
// Both calls block (captures, one-second retries) and run off the GUI thread.

#include <stop_token>

#include "observation/screenshot_session.h"

namespace kestrune {

class RunScreenshotSession {
 public:
  virtual ~RunScreenshotSession() = default;
  // Captures the run's first screen unless it has one or a capture of it is under way, retrying
  // until it succeeds; ends early on stop or when the session is reset for another run.
  virtual void captureInitialScreen(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) = 0;
  // Replaces the latest step pair by a fresh frame; does nothing while the run has no pair yet.
  virtual void captureCurrentFrame(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) = 0;
};

// The orchestrator's own session behind that interface.
class ScreenshotSessionControl final : public RunScreenshotSession {
 public:
  explicit ScreenshotSessionControl(ScreenshotSession& session) : session_(session) {}
  void captureInitialScreen(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) override {
    session_.captureInitialScreen(callbacks, std::move(stop));
  }
  void captureCurrentFrame(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) override {
    session_.captureCurrentFrame(callbacks, std::move(stop));
  }

 private:
  ScreenshotSession& session_;
};

}  // namespace kestrune
