#pragma once

// A steady clock that runs at a tenth of real time, for desktop tests that read real windows
// through time-boxed work (the fast snapshot's deadline): on a loaded machine with sanitizers the
// real reads are many times slower than on a user's desktop, and such a test is about what is
// read, not about how fast. Wall-clock time stamps stay real.

#include <chrono>

#include "foundation/clock.h"

namespace kestrune::testing {

class UnhurriedClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steadyNow() const override {
    const auto real = std::chrono::steady_clock::now();
    return start_ + (real - start_) / 10;
  }

 private:
  SteadyTime start_ = std::chrono::steady_clock::now();
};

}  // namespace kestrune::testing
