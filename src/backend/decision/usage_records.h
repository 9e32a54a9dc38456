#pragma once

// How the decision module reached its latest decision (reasoning text, finish reason, token
// counts) and the list of cache-usage samples of failed decision requests. The decision stream
// writes the thinking sample from its own thread while the decoder reads it, so each record
// carries its own lock, held only for a copy or an assignment.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

struct ThinkingUsageSample {
  bool recorded = false;
  std::optional<std::string> finishReason;
  std::optional<std::string> reasoningContent;
  std::optional<int64_t> completionTokens;
  std::optional<int64_t> reasoningTokens;

  bool operator==(const ThinkingUsageSample&) const = default;
};

struct CacheUsageSample {
  int64_t cacheReadTokens = 0;
  int64_t cacheWriteTokens = 0;
  int64_t uncachedTokens = 0;

  bool operator==(const CacheUsageSample&) const = default;

  // Appends a sample whose counters are all 0 to the process-wide list.
  static void appendZeroSample();
};

// One optional thinking-usage sample behind its lock.
class ThinkingUsageRecord {
 public:
  std::optional<ThinkingUsageSample> read() const;
  // Replaces the sample (nullopt clears it); the previous one is dropped.
  void write(std::optional<ThinkingUsageSample> sample);

 private:
  mutable std::mutex thinkingUsageLock_;
  std::optional<ThinkingUsageSample> sample_;
};

// A growing list of cache-usage samples behind its lock.
class CacheUsageRecord {
 public:
  void appendZeroSample();
  std::vector<CacheUsageSample> samples() const;
  // Empties the list (the run engine does so at every run start).
  void clear();

 private:
  mutable std::mutex cacheUsageLock_;
  std::vector<CacheUsageSample> samples_;
};

// The process-wide records, created on first use (thread-safely).
ThinkingUsageRecord& latestThinkingUsage();
CacheUsageRecord& cacheUsageSamples();

}  // namespace kestrune
