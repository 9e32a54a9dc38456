#pragma once

// The GUI thread's event loop as the window logic sees it. The application backs it with Qt's
// event loop and timers; tests back it with a virtual clock that moves only when told to. Every
// pause of the window logic is a timer on this loop, so nothing on the GUI thread ever sleeps.

#include <chrono>
#include <cstdint>
#include <functional>

#include "foundation/clock.h"

namespace kestrune {

// Names one pending timer. A default handle names none; cancelling it does nothing.
struct TimerHandle {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const TimerHandle&) const = default;
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs fn later on the loop's thread, after the work queued before it. Callable from any
  // thread (workers hand their results back this way); never runs fn on the caller's stack.
  virtual void post(std::function<void()> fn) = 0;

  // Runs fn on the loop's thread once delay has passed. Loop thread only.
  virtual TimerHandle postAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  // Drops a timer that has not fired yet; a fired, cancelled or empty handle is ignored. Loop
  // thread only.
  virtual void cancel(TimerHandle timer) = 0;

  // The loop's monotonic time, the base of every elapsed-time computation of the window logic.
  virtual SteadyTime now() const = 0;
};

}  // namespace kestrune
