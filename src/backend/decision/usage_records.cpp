/*
 * Keeps the process-wide thinking-usage sample and cache-usage list, each behind its own mutex.
 * Every method holds the lock only to copy, swap or append, and moves an outgoing value out so
 * that it is destroyed after the lock is released.
 */
#include "backend/decision/usage_records.h"

#include <utility>

namespace kestrune {

std::optional<ThinkingUsageSample> ThinkingUsageRecord::read() const {
  std::lock_guard<std::mutex> guard(thinkingUsageLock_);
  return sample_;
}

void ThinkingUsageRecord::write(std::optional<ThinkingUsageSample> sample) {
  std::optional<ThinkingUsageSample> dropped;
  {
    std::lock_guard<std::mutex> guard(thinkingUsageLock_);
    dropped = std::exchange(sample_, std::move(sample));
  }
  // The previous sample is destroyed here, outside the lock.
}

void CacheUsageRecord::appendZeroSample() {
  std::lock_guard<std::mutex> guard(cacheUsageLock_);
  samples_.push_back(CacheUsageSample{});
}

std::vector<CacheUsageSample> CacheUsageRecord::samples() const {
  std::lock_guard<std::mutex> guard(cacheUsageLock_);
  return samples_;
}

void CacheUsageRecord::clear() {
  // The swap leaves the shared list empty under the lock; the old samples are freed when dropped
  // goes out of scope, after the guard's block.
  std::vector<CacheUsageSample> dropped;
  {
    std::lock_guard<std::mutex> guard(cacheUsageLock_);
    dropped.swap(samples_);
  }
}

ThinkingUsageRecord& latestThinkingUsage() {
  static ThinkingUsageRecord record;
  return record;
}

CacheUsageRecord& cacheUsageSamples() {
  static CacheUsageRecord record;
  return record;
}

void CacheUsageSample::appendZeroSample() { cacheUsageSamples().appendZeroSample(); }

}  // namespace kestrune
