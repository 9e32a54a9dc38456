/*
 * Checks that every RunPhase up to error round-trips through its raw text and hashes the same as
 * that text.
 */
#include "orchestrator/run_types.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(RunPhaseTest, RawValuesRoundTripAndNearMissesAreRejected) {
  for (int i = 0; i <= static_cast<int>(RunPhase::error); ++i) {
    const auto phase = static_cast<RunPhase>(i);
    EXPECT_EQ(runPhaseFromRawValue(rawValue(phase)), phase);
    EXPECT_EQ(std::hash<RunPhase>{}(phase), std::hash<std::string_view>{}(rawValue(phase)));
  }
  EXPECT_EQ(runPhaseFromRawValue("memoryWriting"), RunPhase::memoryWriting);
  // A change of case, a blank or padded text and an unknown word must each give nullopt.
  for (const char* miss : {"Idle", "", "idle ", "memorywriting", "waiting"}) {
    EXPECT_EQ(runPhaseFromRawValue(miss), std::nullopt) << miss;
  }
}

}  // namespace
}  // namespace kestrune
