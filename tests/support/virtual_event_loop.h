#pragma once

// An event loop on a virtual clock: posted work runs when the test says so, and time moves only
// through advance(), which fires each timer at its due time, in due order. Posting is safe from
// any thread; everything else belongs to the test's thread.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "app/model/event_loop.h"
#include "foundation/clock.h"

namespace kestrune::testing {

class VirtualEventLoop final : public EventLoop {
 public:
  FakeClock& clock() { return clock_; }

  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }

  TimerHandle postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++lastId_;
    const Key key{clock_.steadyNow() + delay, id};
    timers_.emplace(key, std::move(fn));
    keys_.emplace(id, key);
    return TimerHandle{id};
  }

  void cancel(TimerHandle timer) override {
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(timer.id);
    if (it == keys_.end()) return;
    timers_.erase(it->second);
    keys_.erase(it);
  }

  SteadyTime now() const override { return clock_.steadyNow(); }

  // Runs posted work, including work posted meanwhile, until none is left; returns how much ran.
  std::size_t runPending() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return ran;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++ran;
    }
  }

  // Moves the clock forward by d. Posted work runs first and after every timer; each timer that
  // comes due fires with the clock at its due time.
  void advance(Duration d) {
    const SteadyTime target = clock_.steadyNow() + d;
    runPending();
    while (std::function<void()> fn = takeTimerDueBy(target)) {
      fn();
      runPending();
    }
    clock_.advance(target - clock_.steadyNow());
    runPending();
  }

  // Advances until no work and no timer remains (or `limit` has passed); returns the time taken.
  Duration runUntilIdle(Duration limit = std::chrono::hours(1)) {
    const SteadyTime start = clock_.steadyNow();
    runPending();
    for (;;) {
      SteadyTime due;
      {
        std::lock_guard lock(mutex_);
        if (timers_.empty()) break;
        due = timers_.begin()->first.first;
      }
      if (due - start > limit) break;
      advance(std::max(Duration::zero(), Duration(due - clock_.steadyNow())));
    }
    return clock_.steadyNow() - start;
  }

  std::size_t pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
  }
  std::size_t pendingPosts() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

 private:
  using Key = std::pair<SteadyTime, std::uint64_t>;

  std::function<void()> takeTimerDueBy(SteadyTime target) {
    std::lock_guard lock(mutex_);
    if (timers_.empty() || timers_.begin()->first.first > target) return {};
    auto node = timers_.extract(timers_.begin());
    keys_.erase(node.key().second);
    if (node.key().first > clock_.steadyNow()) clock_.advance(node.key().first - clock_.steadyNow());
    return std::move(node.mapped());
  }

  FakeClock clock_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<Key, std::function<void()>> timers_;
  std::unordered_map<std::uint64_t, Key> keys_;
  std::uint64_t lastId_ = 0;
};

// Runs the loop's posted work, in real time, until the condition holds (true) or a generous
// deadline passes (false): for work that other threads post.
inline bool pumpUntil(VirtualEventLoop& loop, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    loop.runPending();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace kestrune::testing
