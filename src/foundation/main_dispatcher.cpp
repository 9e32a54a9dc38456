/*
 * Keeps one process-wide dispatcher pointer, falling back to a function-local ManualDispatcher
 * until setShared installs one. It also implements ManualDispatcher's first-in, first-out queue,
 * which is guarded by a mutex.
 */
#include "foundation/main_dispatcher.h"

#include <atomic>

namespace kestrune {
namespace {
ManualDispatcher& fallbackDispatcher() {
  static ManualDispatcher d;
  return d;
}
std::atomic<MainDispatcher*> g_shared{nullptr};
}  // namespace

MainDispatcher& MainDispatcher::shared() {
  MainDispatcher* d = g_shared.load();
  return d != nullptr ? *d : fallbackDispatcher();
}

void MainDispatcher::setShared(MainDispatcher* dispatcher) { g_shared.store(dispatcher); }

void ManualDispatcher::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
}

std::size_t ManualDispatcher::runAll() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // fn runs with the lock released, so it may post more work, and this same runAll call then
    // picks that work up.
    fn();
    ++ran;
  }
}

std::size_t ManualDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace kestrune
