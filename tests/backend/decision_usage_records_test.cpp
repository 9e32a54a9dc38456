/*
 * Checks the usage records in backend/decision. The thinking record holds at most one sample: each
 * write replaces it, and writing nullopt empties it. The cache record keeps every sample appended
 * from several threads. The process-wide accessors return one shared instance, so appends made
 * through CacheUsageSample::appendZeroSample are seen by cacheUsageSamples().
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backend/decision/usage_records.h"

namespace kestrune {
namespace {

TEST(DecisionUsageRecords, ThinkingSampleIsReplacedAndCleared) {
  ThinkingUsageRecord record;
  EXPECT_FALSE(record.read().has_value());

  ThinkingUsageSample first{true, "stop", "first reasoning", 10, 4};
  record.write(first);
  EXPECT_EQ(record.read(), first);

  // The next request clears the sample, so its decision never takes the earlier reasoning.
  record.write(std::nullopt);
  EXPECT_FALSE(record.read().has_value());

  // A sample whose optional fields are all empty must also round-trip unchanged, not only one with
  // every field set.
  ThinkingUsageSample second{true, "tool_calls", std::nullopt, std::nullopt, std::nullopt};
  record.write(second);
  EXPECT_EQ(record.read(), second);
}

TEST(DecisionUsageRecords, ConcurrentAppendsAreAllKept) {
  CacheUsageRecord record;
  constexpr int kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) record.appendZeroSample();
    });
  }
  for (auto& th : threads) th.join();
  const auto samples = record.samples();
  // Four threads each appending 500 samples gives 2000; any append lost under contention would
  // make this count smaller.
  ASSERT_EQ(samples.size(), 4u * kPerThread);
  for (const auto& s : samples) EXPECT_EQ(s, CacheUsageSample{});
}

TEST(DecisionUsageRecords, ProcessWideRecordsAreSingleInstances) {
  EXPECT_EQ(&latestThinkingUsage(), &latestThinkingUsage());
  // The shared record lives for the whole process and other tests may already have appended to it,
  // so the check compares against a count taken first.
  const auto before = cacheUsageSamples().samples().size();
  std::thread a([] { CacheUsageSample::appendZeroSample(); });
  std::thread b([] { CacheUsageSample::appendZeroSample(); });
  a.join();
  b.join();
  EXPECT_EQ(cacheUsageSamples().samples().size(), before + 2);
}

}  // namespace
}  // namespace kestrune
