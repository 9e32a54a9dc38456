/*
 * Checks the small helpers that batch results rely on. It covers the raw texts of the stop reasons
 * and parsing them back, the reading of yes and no words, and which steps give text to show the
 * user. Each test walks a table of cases and compares the helper's result with the expected value,
 * naming the failing case in the message.
 */
#include "orchestrator/batch_types.h"

#include <gtest/gtest.h>

#include "foundation/parameter_keys.h"

namespace kestrune {
namespace {

using Map = std::map<std::string, std::string>;

// The loop casts each index to the enum, so it only holds while the reasons are numbered 0 to 9 in
// the order of this list. A new reason needs its text inserted at its matching position.
TEST(BatchStopReasonTest, RawValuesRoundTripAndNearMissesAreRejected) {
  const std::vector<std::string_view> expected = {
      "user_input_requested", "user_report_success", "user_report_failed", "user_report_blocked",
      "batch_completed",      "execution_failed",    "policy_blocked",     "app_lock_blocked",
      "stopped_by_llm",       "empty_batch",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Index 3, for example, must be userReportBlocked and map to "user_report_blocked" in both
    // directions.
    const auto reason = static_cast<BatchStopReason>(i);
    EXPECT_EQ(rawValue(reason), expected[i]);
    EXPECT_EQ(batchStopReasonFromRawValue(expected[i]), reason);
    // A reason must hash like its raw text, so hashed containers treat the enum and its string
    // alike.
    EXPECT_EQ(std::hash<BatchStopReason>{}(reason), std::hash<std::string_view>{}(expected[i]));
  }
  EXPECT_EQ(batchStopReasonFromRawValue("batch_completed"), BatchStopReason::batchCompleted);
  // Parsing is exact. Wrong case, a leading or trailing space, the camelCase name, a space in
  // place of the underscore and the empty string are all rejected.
  for (const char* miss : {"Batch_completed", " batch_completed", "batch_completed ", "", "batchCompleted",
                           "EMPTY_BATCH", "empty batch"}) {
    EXPECT_EQ(batchStopReasonFromRawValue(miss), std::nullopt) << miss;
  }
}

TEST(ParseBoolTextTest, ReadsYesAndNoWordsOnly) {
  // Input is trimmed and compared without regard to case. Only yes, true and 1, or no, false and
  // 0, are read. Blank text, other digits, single letters, extra words and absent input all give
  // nullopt.
  const std::vector<std::pair<std::optional<std::string>, std::optional<bool>>> cases = {
      {" YES\n", true}, {"true", true}, {"True", true}, {"1", true},
      {"0", false},     {"no", false},  {"\tFALSE ", false},
      {"2", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"y", std::nullopt},
      {"yes please", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [input, want] : cases) {
    // value_or prints "<absent>" for the nullopt input, so that case can be told apart from the
    // empty string in a failure.
    EXPECT_EQ(parseBoolText(input), want) << input.value_or("<absent>");
  }
}

// A status note yields its trimmed message unless that message is blank. If the note also carries
// a reason, a readable final flag is required; any readable value, even "0", will do. A question
// needs a non-blank reason. Other kinds, such as launchApp, never yield text.
TEST(UserFacingTextTest, StatusNotesAndQuestionsNeedTheirTexts) {
  const std::string message(keys::message), reason(keys::reason), question(keys::question),
      finalFlag(keys::isFinalStep);
  struct Case {
    const char* name;
    ActionType kind;
    Map parameters;
    std::optional<std::string> want;
  };
  // The "alias of inputNeeded" case builds its kind from the raw text "input_needed", so the alias
  // must resolve to the same rules as the Kind value.
  const std::vector<Case> cases = {
      {"note with its flag", ActionType::Kind::statusNote, {{message, " Done.\n"}, {finalFlag, "true"}}, "Done."},
      {"note without flag", ActionType::Kind::statusNote, {{message, "Working"}}, "Working"},
      {"blank note", ActionType::Kind::statusNote, {{message, "   "}, {finalFlag, "true"}}, std::nullopt},
      {"missing note", ActionType::Kind::statusNote, {{finalFlag, "false"}}, std::nullopt},
      // A reason the model added never blocks a note that carries its message and its flag.
      {"note, flag and reason", ActionType::Kind::statusNote,
       {{message, "Done."}, {finalFlag, "yes"}, {reason, "because"}}, "Done."},
      {"note, flag, empty reason", ActionType::Kind::statusNote,
       {{message, "Done."}, {finalFlag, "0"}, {reason, ""}}, "Done."},
      {"note and reason, no flag", ActionType::Kind::statusNote, {{message, "Done."}, {reason, ""}}, std::nullopt},
      {"note and reason, unreadable flag", ActionType::Kind::statusNote,
       {{message, "Done."}, {finalFlag, "maybe"}, {reason, "x"}}, std::nullopt},
      {"question and reason", ActionType::Kind::inputNeeded, {{question, " Which file? "}, {reason, "two match"}},
       "Which file?"},
      {"question, blank reason", ActionType::Kind::inputNeeded, {{question, "Which file?"}, {reason, " \n"}},
       std::nullopt},
      {"question, no reason", ActionType::Kind::inputNeeded, {{question, "Which file?"}}, std::nullopt},
      {"reason, no question", ActionType::Kind::inputNeeded, {{reason, "two match"}}, std::nullopt},
      {"alias of inputNeeded", ActionType::fromRawValue("input_needed"), {{question, "Q?"}, {reason, "r"}}, "Q?"},
      {"launch", ActionType::Kind::launchApp, {{message, "hi"}, {question, "Q?"}, {reason, "r"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ActionStep step;
    // The step carries the kind's raw text, and the same kind is also passed to userFacingText
    // separately.
    step.actionType = c.kind.rawValue();
    step.parameters = c.parameters;
    EXPECT_EQ(userFacingText(step, c.kind), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
