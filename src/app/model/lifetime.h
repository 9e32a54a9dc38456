#pragma once

// The one "is the receiver still there" helper of the window code. Work that finishes elsewhere
// (a worker, the run's thread) hands its completion to the GUI thread; by then the object that
// asked for it may be gone. The object keeps a Lifetime and wraps each completion with guard():
// once the lifetime has ended (the object's destructor, or end()), wrapped completions do nothing.
//
// A wrapper may be copied, moved and destroyed on any thread; it is run on the owner's thread,
// where end() is called too, so a completion never runs halfway through its owner's destruction.

#include <atomic>
#include <memory>
#include <utility>

namespace kestrune {

class Lifetime {
 public:
  Lifetime() = default;
  ~Lifetime() { end(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // fn, run only while the lifetime has not ended (fn returns nothing).
  template <typename Fn>
  auto guard(Fn fn) const {
    return [flag = flag_, fn = std::move(fn)](auto&&... args) mutable {
      if (flag->load(std::memory_order_acquire)) fn(std::forward<decltype(args)>(args)...);
    };
  }

  void end() { flag_->store(false, std::memory_order_release); }
  bool ended() const { return !flag_->load(std::memory_order_acquire); }

 private:
  const std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kestrune
