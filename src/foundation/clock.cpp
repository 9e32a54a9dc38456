/*
 * Real and fake time sources behind one interface. The real clock and real sleeper are
 * process-wide function-local statics. The fake clock and fake sleeper keep their state under a
 * mutex, and a fake sleeper records each pause and moves its fake clock instead of waiting.
 */
#include "foundation/clock.h"

namespace kestrune {

Clock& Clock::system() {
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock()
    : wall_(SystemTime(std::chrono::seconds(1'700'000'000))), steady_(SteadyTime(std::chrono::hours(1))) {}

SystemTime FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

SteadyTime FakeClock::steadyNow() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

void FakeClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<SystemTime::duration>(d);
  steady_ += std::chrono::duration_cast<SteadyTime::duration>(d);
}

// Only wall time changes; steady time keeps its value, so waits measured on it are unaffected.
void FakeClock::setNow(SystemTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

bool sleepFor(std::stop_token stop, Duration d) {
  if (d <= Duration::zero()) return !stop.stop_requested();
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is always false, so the wait ends only on timeout or on the stop request; the
  // answer is then read from the stop state alone.
  const bool stopped = cv.wait_for(lock, stop, d, [] { return false; });
  (void)stopped;
  return !stop.stop_requested();
}

Sleeper& Sleeper::real() {
  static RealSleeper sleeper;
  return sleeper;
}

bool FakeSleeper::sleep(Duration d, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    pauses_.push_back(d);
  }
  if (stop.stop_requested()) return false;
  if (clock_ != nullptr) clock_->advance(d);
  return true;
}

std::vector<Duration> FakeSleeper::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

void FakeSleeper::clear() {
  std::lock_guard lock(mutex_);
  pauses_.clear();
}

}  // namespace kestrune
