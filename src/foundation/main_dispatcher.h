#pragma once

// Delivery of work to the GUI ("main") thread. The application implements it on its event loop;
// tests use ManualDispatcher and run the queue when they choose.

#include <deque>
#include <functional>
#include <mutex>

namespace kestrune {

class MainDispatcher {
 public:
  virtual ~MainDispatcher() = default;
  // Schedules fn to run later on the main thread; items run first in, first out. Never runs fn
  // on the caller's stack.
  virtual void post(std::function<void()> fn) = 0;

  // The process-wide dispatcher; a ManualDispatcher until the application installs its own.
  static MainDispatcher& shared();
  static void setShared(MainDispatcher* dispatcher);
};

class ManualDispatcher final : public MainDispatcher {
 public:
  void post(std::function<void()> fn) override;
  // Runs queued items (including ones posted while running) until the queue is empty; returns
  // how many ran.
  std::size_t runAll();
  std::size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kestrune
