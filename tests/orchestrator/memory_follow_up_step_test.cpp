/*
 * Checks how a finished batch becomes memory text: a raw stop message becomes a fixed user text, a
 * batch result and its planned step become one MemoryEntry, and a memory route's JSON answer is
 * used trimmed or replaced by a description of the last executed step or a fixed fallback. Table
 * tests feed hand-built results, a scripted route records what it was sent and counts its calls,
 * and the last test drains shell command reports from a SystemExecutor through its Executor base.
 */
#include "orchestrator/memory_follow_up_step.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "execution/system_executor.h"
#include "foundation/parameter_keys.h"
#include "orchestrator/outcome_texts.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"

namespace kestrune {
namespace {

namespace ot = outcome_texts;
using Lines = std::vector<std::string>;

// Only the action type and text are set; every other ActionStep field keeps its default.
ActionStep stepOf(std::string actionType, std::string text) {
  ActionStep step;
  step.actionType = std::move(actionType);
  step.text = std::move(text);
  return step;
}

// Every wrapped step gets index 1, so a test that needs a later step number sets it afterwards, as
// the follow-up test does for its second step.
ExecutedBatchStep executed(ActionStep step, bool succeeded, std::string outcome) {
  ExecutedBatchStep e;
  e.index = 1;
  e.step = std::move(step);
  e.outcome = {succeeded, std::move(outcome)};
  return e;
}

// Both parts are trimmed, a blank type reads as "step", and a blank text drops the "for" part; for
// example " launchApp\n" with text "  " gives "Performed launchApp.", and a blank type and blank
// text give no description at all.
TEST(MemoryFollowUpStepTest, DescriptionOfTheLastStep) {
  struct Case {
    std::vector<ActionStep> steps;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{stepOf("typeText", "Notes")}, "Performed typeText for Notes."},
      {{stepOf("typeText", "Notes"), stepOf(" launchApp\n", "  ")}, "Performed launchApp."},
      {{stepOf("  ", " Files ")}, "Performed step for Files."},
      {{stepOf("typeText", "Notes"), stepOf(" ", "\n")}, std::nullopt},  // only the last step counts
  };
  // Only the last planned step is read, so an earlier step with text cannot rescue a blank last
  // one.
  for (const auto& c : cases) EXPECT_EQ(descriptionText(c.steps), c.want);
}

// Messages are trimmed, and blank ones become emptyFailureText; the high-demand refusal is matched
// even with other case and behind a "step outcome: failed:" prefix, while the literal
// "empty_batch" passes through unchanged.
TEST(MemoryFollowUpStepTest, UserFacingStopTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \n ", std::string(ot::emptyFailureText)},
      {"", std::string(ot::emptyFailureText)},
      {"  The file is missing\n", "The file is missing"},
      {"Step outcome: failed:No such application", "Step outcome: failed:No such application"},
      {std::string(ot::highDemandRefusal), std::string(ot::busyFailureText)},
      {"\nstep outcome: FAILED:sorry, we're currently experiencing very high demand!", std::string(ot::busyFailureText)},
      {" no receipt was written", std::string(ot::noReceiptFailureText)},
      {std::string(ot::missingUserTextMessage), ""},
      {"THIS STEP HAS NO TEXT at all", ""},
      {std::string(ot::emptyBatchMessage), ""},
      {std::string(ot::appLockRefusalPrefix) + " Files is locked", std::string(ot::appLockFailureText)},
      {"empty_batch", "empty_batch"},
  };
  for (const auto& [message, want] : cases) EXPECT_EQ(userFacingStopText(message), want) << message;
}

// The newest entry with succeeded set gives its memory text, failed entries after it are skipped,
// and command markers count like any other entry.
TEST(MemoryFollowUpStepTest, LastFlaggedEntry) {
  auto entry = [](std::string memory, bool succeeded) {
    MemoryEntry e;
    e.memory = std::move(memory);
    e.succeeded = succeeded;
    return e;
  };
  EXPECT_EQ(lastFlaggedEntryTitle({}), std::nullopt);
  EXPECT_EQ(lastFlaggedEntryTitle({entry("a", false), entry("b", false)}), std::nullopt);
  EXPECT_EQ(lastFlaggedEntryTitle({entry("marker", true), entry("saved", true), entry("x", false), entry("y", false)}),
            "saved");
  EXPECT_EQ(lastFlaggedEntryTitle({entry("x", false), entry("--- Command 2 starts now ---", true)}),
            "--- Command 2 starts now ---");
}

// The planned step supplies type and target only when nothing ran; the memory text "m" is passed
// in by the caller.
TEST(MemoryFollowUpStepTest, BatchEntries) {
  const ActionStep planned = stepOf("typeText", "");
  struct Case {
    const char* name;
    BatchStopReason reason;
    std::vector<ExecutedBatchStep> steps;
    std::optional<std::string> message;
    MemoryEntry want;
  };
  // The padded outcome shows that the detail is taken trimmed from the last executed step.
  const auto ran = executed(stepOf("mouseLeftClick", "Files"), false, " Step outcome: blocked:no pointer ");
  const std::vector<Case> cases = {
      {"failed step", BatchStopReason::policyBlocked, {ran}, "refused",
       {"m", "mouseLeftClick", "Files", false, "failed", "Step outcome: blocked:no pointer"}},
      {"empty batch with its message", BatchStopReason::emptyBatch, {}, std::string(ot::emptyBatchMessage),
       {"m", "typeText", "", false, "failed", ""}},
      {"empty batch without message", BatchStopReason::emptyBatch, {}, std::nullopt,
       {"m", "typeText", "", false, "failed", "empty_batch"}},
      {"refused before running", BatchStopReason::policyBlocked, {}, "  Scroll area unusable ",
       {"m", "typeText", "", false, "failed", "Scroll area unusable"}},
      {"execution failed", BatchStopReason::executionFailed, {ran}, std::nullopt,
       {"m", "mouseLeftClick", "Files", false, "failed", "Step outcome: blocked:no pointer"}},
      {"lock refusal", BatchStopReason::appLockBlocked, {}, std::string(ot::appLockRefusalPrefix) + " x",
       {"m", "typeText", "", false, "failed", std::string(ot::appLockFailureText)}},
      {"completed", BatchStopReason::batchCompleted, {executed(stepOf("typeText", "Notes"), true, "Performed")},
       std::nullopt, {"m", "typeText", "Notes", true, "ok", ""}},
      {"question", BatchStopReason::userInputRequested, {}, std::nullopt, {"m", "typeText", "", true, "ok", ""}},
      {"never produced, still succeeded", BatchStopReason::userReportBlocked, {}, std::nullopt,
       {"m", "typeText", "", true, "ok", ""}},
  };
  // When a step ran, its outcome wins over the result's message, as the "refused" case shows;
  // without steps a missing message under emptyBatch becomes "empty_batch", while completion, a
  // question and userReportBlocked all count as succeeded with an empty detail.
  for (const auto& c : cases) {
    BatchExecutionResult result;
    result.stopReason = c.reason;
    result.executedSteps = c.steps;
    result.message = c.message;
    EXPECT_EQ(batchMemoryEntry(result, planned, "m"), c.want) << c.name;
  }
}

// A memory route that answers, or fails, as the test says, and records what it was sent.
struct ScriptedRoute {
  // Returns the route's raw answer, or throws to act as a failed call.
  std::function<std::string()> answer;
  // Hold the arguments of the latest call only; each call overwrites them.
  Lines lines, previous;
  std::string request;
  int calls = 0;

  // The returned call captures this, so the ScriptedRoute must outlive every use of it; the stop
  // token is ignored.
  MemoryRouteCall call() {
    return [this](const Lines& l, const Lines& p, const std::string& r, std::stop_token) {
      ++calls;
      lines = l;
      previous = p;
      request = r;
      return answer();
    };
  }
};

TEST(MemoryFollowUpStepTest, FollowUpAnswersOrFallsBack) {
  BatchExecutionResult result;
  result.stopReason = BatchStopReason::batchCompleted;
  ActionStep click = stepOf("mouseLeftClick", "Files");
  // The intent parameter appears in the route's line as "object=Open", placed before the target.
  click.parameters[std::string(keys::intent)] = "Open";
  result.executedSteps = {executed(stepOf("typeText", "Notes"), true, "Performed"),
                          executed(click, true, "Performed")};
  // Renumbered so that the second line reads "step=2".
  result.executedSteps[1].index = 2;

  ScriptedRoute route;
  // The memory field is taken from the JSON and trimmed before it is returned.
  route.answer = [] { return std::string(R"({"memory":"  Opened Files. "})"); };
  EXPECT_EQ(requestMemoryFollowUp(route.call(), result, "the turn", {"earlier"}), "Opened Files.");
  EXPECT_EQ(route.lines, (Lines{"step=1 | actionType=typeText | target=Notes",
                                "step=2 | actionType=mouseLeftClick | object=Open | target=Files"}));
  EXPECT_EQ(route.previous, Lines{"earlier"});
  EXPECT_EQ(route.request, "the turn");

  // A failed call and an unusable answer both describe the last executed step.
  route.answer = []() -> std::string { throw std::runtime_error("HTTP 500"); };
  EXPECT_EQ(requestMemoryFollowUp(route.call(), result, "t", {}), "Performed mouseLeftClick for Files.");
  route.answer = [] { return std::string(R"({"memory":"   "})"); };
  EXPECT_EQ(requestMemoryFollowUp(route.call(), result, "t", {}), "Performed mouseLeftClick for Files.");

  // Nothing to describe: the fixed text.
  result.executedSteps.back().step = stepOf(" ", " ");
  EXPECT_EQ(requestMemoryFollowUp(route.call(), result, "t", {}), ot::fallbackMemory);
  result.executedSteps.clear();
  EXPECT_EQ(requestMemoryFollowUp(route.call(), result, "t", {}), ot::fallbackMemory);
  // The route is still called with no executed steps and receives no lines; the five calls are the
  // five requests made in this test.
  EXPECT_TRUE(route.lines.empty());
  EXPECT_EQ(route.calls, 5);
}

// Reports come only from a SystemExecutor; any other Executor yields an empty list.
TEST(MemoryFollowUpStepTest, ShellReportsAreHandedOverOnce) {
  class OtherExecutor final : public Executor {
   public:
    void execute(const ActionInstruction&, std::stop_token) override {}
  } other;
  EXPECT_TRUE(takeShellCommandReports(other).empty());

  FakeClock clock;
  FakeSleeper sleeper{&clock};
  platform::FakeInput input{clock};
  platform::FakeDisplay display{7, platform::Rect{0, 0, 1440, 900}};
  platform::FakeAccessibilityTrust trust{true};
  testing::FakeAppLauncher launcher;
  testing::FakeShellCommandRunner shell;
  ShellCommandExecutionReport background;
  background.exitStatus = 1;
  ShellCommandExecutionReport pty = background;
  pty.mode = ShellCommandExecutionReport::Mode::pty;
  pty.exitStatus = 0;
  // The fake runner answers the single shell command with two reports, and each taken report
  // carries the command the executor ran.
  shell.reportsPerCall = {background, pty};
  SystemExecutor executor(SystemExecutor::Services{input, display, trust, launcher, shell, nullptr, &sleeper});
  executor.execute(ActionInstruction{ActionType::Kind::shellCommand, "", {{std::string(keys::command), "ls"}}});

  Executor& asExecutor = executor;
  const auto taken = takeShellCommandReports(asExecutor);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].command, "ls");
  EXPECT_EQ(taken[1].mode, ShellCommandExecutionReport::Mode::pty);
  // Taking the reports empties them, so a second take finds nothing.
  EXPECT_TRUE(takeShellCommandReports(asExecutor).empty());
}

}  // namespace
}  // namespace kestrune
