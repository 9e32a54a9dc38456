#pragma once

// The permission questions of a launch, once per process. A moment after the window is up (the
// sign-in starts first) accessibility is asked for; once the window's permission readings say
// that accessibility is on, the screen-capture request, the terminal step and one capture of the
// main display follow (the capture primes the capture path), and the chain ends. While
// accessibility stays off the chain waits without end, but it takes no readings of its own: the
// permission monitor's readings tell it when to go on. GUI thread only.

#include <chrono>
#include <functional>
#include <stop_token>

#include "app/model/blocking_work.h"
#include "app/model/chat_model.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "app/model/permission_prompts.h"

namespace kestrune {

// How long after the launch the accessibility question comes.
inline constexpr std::chrono::milliseconds launchPermissionDelay{3000};

class LaunchPermissionChain final : private ChatModelObserver {
 public:
  struct Services {
    EventLoop& loop;
    ChatModel& model;  // the window's permission readings
    DesktopPermissionPrompts& prompts;
    BlockingWork& work;  // the prompts and the capture, which may block
    // Captures the main display once and drops the frame; it may throw (the failure is dropped)
    // and ends early on stop.
    std::function<void(std::stop_token)> captureMainDisplay;
  };
  // The model, the prompts and the work must outlive the chain; the work's jobs may still run
  // after it is gone, until the work is stopped.
  explicit LaunchPermissionChain(Services services);
  ~LaunchPermissionChain() override;
  LaunchPermissionChain(const LaunchPermissionChain&) = delete;
  LaunchPermissionChain& operator=(const LaunchPermissionChain&) = delete;

  // Starts the chain; a later call does nothing.
  void start();

 private:
  void askForAccessibility();
  void goOnOnceTrusted();
  void permissionStatusChanged() override;
  void finish();
  void stopWatching();

  EventLoop& loop_;
  ChatModel& model_;
  DesktopPermissionPrompts& prompts_;
  BlockingWork& work_;
  std::function<void(std::stop_token)> captureMainDisplay_;
  Lifetime lifetime_;

  bool started_ = false;
  bool watching_ = false;
  bool finished_ = false;
  TimerHandle delay_;
};

}  // namespace kestrune
