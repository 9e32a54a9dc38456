#pragma once

// Time sources and stoppable pauses. Wall-clock time is for time stamps only; every duration and
// deadline uses the steady clock so that a clock step cannot stretch or cut a wait.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kestrune {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;
  virtual SteadyTime steadyNow() const = 0;

  // The process-wide real clock.
  static Clock& system();
};

class RealClock final : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  FakeClock();
  SystemTime now() const override;
  SteadyTime steadyNow() const override;
  void advance(Duration d);
  void setNow(SystemTime t);

 private:
  mutable std::mutex mutex_;
  SystemTime wall_;
  SteadyTime steady_;
};

// Sleeps for d unless stop is requested first. Returns true when the full time passed, false
// when it ended early because of the stop request.
bool sleepFor(std::stop_token stop, Duration d);

// Pauses go through a sleeper so tests can record them instead of waiting.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Returns true when the pause ran to its end, false when stop was requested.
  virtual bool sleep(Duration d, std::stop_token stop = {}) = 0;
  static Sleeper& real();
};

class RealSleeper final : public Sleeper {
 public:
  bool sleep(Duration d, std::stop_token stop = {}) override { return sleepFor(stop, d); }
};

// Records every pause and advances an optional fake clock by it, without waiting.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock* clock = nullptr) : clock_(clock) {}
  bool sleep(Duration d, std::stop_token stop = {}) override;
  std::vector<Duration> pauses() const;
  void clear();

 private:
  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::vector<Duration> pauses_;
};

}  // namespace kestrune
