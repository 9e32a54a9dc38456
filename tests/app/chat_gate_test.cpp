// The gate context, the routing of a sent message, and what each gate answer does to the chat.

#include <gtest/gtest.h>

#include "app/chat_fixture.h"

namespace kestrune::testing {
namespace {

using Role = ChatRole;

// Builds a transcript line with only the fields gateContext and these tests look at.
ChatMessage message(Role role, std::string text, bool isQuestion = false, bool isHidden = false) {
  ChatMessage m;
  m.role = role;
  m.text = std::move(text);
  m.isQuestion = isQuestion;
  m.isHidden = isHidden;
  return m;
}

TEST(GateContextTest, BuildsSummaryAndRecentMessageBlocks) {
  std::vector<ChatMessage> eleven;
  for (int i = 1; i <= 11; ++i)
    eleven.push_back(message(i % 2 ? Role::user : Role::assistant, "m" + std::to_string(i)));

  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::string summary;
    std::string expected;
  };
  const Case cases[] = {
      {"empty transcript, empty summary", {}, "", ""},
      {"empty transcript, blank summary", {}, " \n\t \n", ""},
      {"summary alone is trimmed", {}, "\n\n  the user likes tea \n", "<summary>\nthe user likes tea\n</summary>"},
      {"messages alone",
       {message(Role::user, "hi"), message(Role::assistant, "hello")},
       "  ",
       "<recent_messages>\nuser: hi\nassistant: hello\n</recent_messages>"},
      {"both blocks, multi-line texts kept as stored",
       {message(Role::user, " two\nlines ")},
       "line one\nline two",
       "<summary>\nline one\nline two\n</summary>\n\n<recent_messages>\nuser:  two\nlines \n</recent_messages>"},
      {"eleven messages keep the last eight",
       eleven,
       "",
       "<recent_messages>\nassistant: m4\nuser: m5\nassistant: m6\nuser: m7\nassistant: m8\nuser: m9\n"
       "assistant: m10\nuser: m11\n</recent_messages>"},
      {"action messages are skipped and do not count, hidden lines count",
       {message(Role::user, "u1"), message(Role::user, "u2"), message(Role::assistant, "a1"),
        message(Role::action, "clicked"), message(Role::assistant, "step done", false, true),
        message(Role::user, "u3"), message(Role::assistant, "a2"), message(Role::user, "u4"),
        message(Role::action, "typed"), message(Role::assistant, "a3"), message(Role::user, "u5")},
       "",
       "<recent_messages>\nuser: u2\nassistant: a1\nassistant: step done\nuser: u3\nassistant: a2\nuser: u4\n"
       "assistant: a3\nuser: u5\n</recent_messages>"},
      {"question label and empty text",
       {message(Role::assistant, "Which file?", true), message(Role::user, "")},
       "",
       "<recent_messages>\nassistant_question: Which file?\nuser: \n</recent_messages>"},
      {"only action messages give no block", {message(Role::action, "x")}, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(gateContext(c.messages, c.summary, 8), c.expected) << c.name;
}

using SendTest = ChatModelTest;

// A whitespace-only composer sends nothing. Its text is left as typed, and no message, summary
// turn, gate request or reply appears.
TEST_F(SendTest, BlankComposerIsLeftUntouched) {
  model->setComposerText("  \n\t ");
  model->sendMessage();
  loop.runUntilIdle();
  EXPECT_EQ(model->composerText(), "  \n\t ");
  EXPECT_TRUE(model->messages().empty());
  EXPECT_TRUE(model->summary().initialTurns().empty());
  EXPECT_TRUE(gate.requests.empty());
  EXPECT_TRUE(orchestrator.replies.empty());
}

// A first exchange gives the transcript content. contextBefore is taken before the second send, so
// equality proves the request's context leaves out the message it carries.
TEST_F(SendTest, TrimmedMessageJoinsTranscriptAndGoesToTheGateWithoutItself) {
  send("first");
  gate.complete(0, gateResult(GateMode::chat, "Hi there"));
  loop.runUntilIdle();
  const std::string contextBefore = gateContext(model->messages(), model->summary().summary(), 8);
  const auto sentAt = loop.clock().now();

  // Only the ends are trimmed; the inner double space and the newline stay in the message, the
  // gate request and the summary turn.
  model->setComposerText(" \n  open the  report\nplease \t\n");
  model->sendMessage();
  // The message and the empty composer show at once; the request follows on the loop.
  ASSERT_EQ(model->messages().size(), 3u);
  const auto& sent = model->messages().back();
  EXPECT_EQ(sent.role, ChatRole::user);
  EXPECT_EQ(sent.text, "open the  report\nplease");
  EXPECT_EQ(sent.timestamp, sentAt);
  EXPECT_FALSE(sent.isQuestion || sent.isHidden || sent.title || sent.actionKind);
  EXPECT_EQ(model->composerText(), "");
  // Still one request: the second is made only when runPending runs what the send posted.
  EXPECT_EQ(gate.requests.size(), 1u);
  loop.runPending();

  ASSERT_EQ(gate.requests.size(), 2u);
  EXPECT_EQ(gate.requests[1].message, "open the  report\nplease");
  EXPECT_EQ(gate.requests[1].context, contextBefore);
  EXPECT_EQ(gate.requests[1].context, "<recent_messages>\nuser: first\nassistant: Hi there\n</recent_messages>");
  EXPECT_TRUE(model->isGateRunning());
  EXPECT_EQ(model->summary().initialTurns().back(), (SummaryTurn{"user", "open the  report\nplease"}));
}

// While the run waits with pendingReplyId 7, the trimmed text goes to submitUserResponse with id 7
// instead of the gate. It still joins the transcript and the summary as a user turn.
TEST_F(SendTest, AnswerToAWaitingRunSkipsTheGate) {
  PublishedRunState asking = runState(RunPhase::waitingForUser, true, true);
  asking.pendingReplyId = 7;
  orchestrator.publish(asking);
  loop.runPending();
  send("  Documents \n");
  EXPECT_TRUE(gate.requests.empty());
  EXPECT_EQ(orchestrator.replies, std::vector<std::string>{"Documents"});
  // The reply names the question that was shown when it was sent.
  EXPECT_EQ(orchestrator.replyIds, std::vector<std::uint64_t>{7});
  ASSERT_EQ(model->messages().size(), 1u);
  EXPECT_EQ(model->messages()[0].role, ChatRole::user);
  EXPECT_EQ(model->messages()[0].text, "Documents");
  EXPECT_EQ(model->summary().initialTurns(), (std::vector<SummaryTurn>{{"user", "Documents"}}));
  EXPECT_EQ(model->composerText(), "");
}

// With questionOpen false, submitUserResponse returns false. The same trimmed text then goes to
// the gate as a new message, with a context taken before it was added.
TEST_F(SendTest, AReplyWhoseQuestionHasClosedGoesToTheGateAsANewMessage) {
  PublishedRunState asking = runState(RunPhase::waitingForUser, true, true);
  asking.pendingReplyId = 3;
  orchestrator.publish(asking);
  loop.runPending();
  orchestrator.questionOpen = false;  // the run closed the question before the reply reached it
  const std::string contextBefore = gateContext(model->messages(), model->summary().summary(), gateContextLimit);
  send("  Documents ");
  EXPECT_EQ(orchestrator.replies, std::vector<std::string>{"Documents"});
  ASSERT_EQ(gate.requests.size(), 1u);
  EXPECT_EQ(gate.requests[0].message, "Documents");
  EXPECT_EQ(gate.requests[0].context, contextBefore);
  EXPECT_EQ(model->messages().back().text, "Documents");
  EXPECT_EQ(model->composerText(), "");
}

// The state changes to planning after sendMessage but before the posted answer task runs, and the
// reply still reaches the run.
TEST_F(SendTest, RouteIsDecidedWhenSending) {
  orchestrator.publish(runState(RunPhase::waitingForUser, true, true));
  loop.runPending();
  model->setComposerText("yes");
  model->sendMessage();
  // The run stops waiting before the answer task runs: the answer still goes to the run.
  orchestrator.publish(runState(RunPhase::planning));
  loop.runPending();
  EXPECT_EQ(orchestrator.replies, std::vector<std::string>{"yes"});
  EXPECT_TRUE(gate.requests.empty());
}

// publish calls the observer at once, yet the model's runState is unchanged until the loop runs.
// Versions are 1 for waiting and 2 for planning. Delivering version 1 late or version 2 again is
// ignored, so the send goes to the gate because planning is not waiting for the user.
TEST_F(SendTest, RunStateIsTakenInOnTheLoopAndOnlyWhenNewer) {
  orchestrator.publish(runState(RunPhase::waitingForUser, true, true));
  const PublishedRunState waiting = orchestrator.state();
  orchestrator.publish(runState(RunPhase::planning));
  const PublishedRunState planning = orchestrator.state();
  EXPECT_FALSE(model->runState().isRunning);  // nothing is taken in off the loop
  loop.runPending();
  EXPECT_EQ(model->runState(), planning);
  // A snapshot delivered late, or twice, changes nothing.
  orchestrator.deliver(waiting);
  orchestrator.deliver(planning);
  loop.runPending();
  EXPECT_EQ(model->runState(), planning);
  send("hello");
  EXPECT_EQ(gate.requests.size(), 1u);
}

// One gate answer and its expected effects: assistant texts shown, whether they are marked as a
// question, the chat lock, and the commands handed to startRun.
struct GateCase {
  const char* name;
  GateResult result;
  std::vector<std::string> shown;  // assistant texts revealed
  bool question = false;
  bool locked = false;
  std::vector<std::string> commands;
};

class GateResultTest : public ChatModelTest, public ::testing::WithParamInterface<GateCase> {};

// Each case sends one message, completes its only request with the case's result and runs the loop
// dry. The gate indicator must be off afterwards whatever the mode.
TEST_P(GateResultTest, ShowsLocksAndStartsAsTheModeSays) {
  const GateCase& c = GetParam();
  send("do something");
  ASSERT_EQ(gate.requests.size(), 1u);
  gate.complete(0, c.result);
  loop.runUntilIdle();
  std::vector<std::string> shown;
  for (const auto& m : model->messages())
    if (m.role == ChatRole::assistant) {
      shown.push_back(m.text);
      EXPECT_EQ(m.isQuestion, c.question);
    }
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(model->isChatLocked(), c.locked);
  EXPECT_EQ(orchestrator.startedCommands, c.commands);
  EXPECT_FALSE(model->isGateRunning());
}

GateCase gateCase(const char* name, GateResult result, std::vector<std::string> shown, bool question = false,
                  bool locked = false, std::vector<std::string> commands = {}) {
  return GateCase{name, std::move(result), std::move(shown), question, locked, std::move(commands)};
}

// chat shows the trimmed response and ignores a question. clarify shows the question, marked as
// one, and ignores the response. danger shows the response and locks the chat, and a blank
// response locks with nothing shown; an absent one neither shows nor locks. command starts a run
// only when both command and reply are present, passing the command untrimmed, even when empty. A
// blank reply starts the run without a line. The last argument names each instance by its case
// name.
INSTANTIATE_TEST_SUITE_P(
    Modes, GateResultTest,
    ::testing::Values(
        gateCase("chat_text", gateResult(GateMode::chat, " Hello! "), {"Hello!"}),
        gateCase("chat_absent", gateResult(GateMode::chat), {}),
        gateCase("chat_blank", gateResult(GateMode::chat, " \n "), {}),
        gateCase("chat_ignores_question", gateResult(GateMode::chat, {}, {}, "Which?"), {}),
        gateCase("clarify_text", gateResult(GateMode::clarify, "ignored", {}, "Which file?"), {"Which file?"}, true),
        gateCase("clarify_absent", gateResult(GateMode::clarify, "ignored"), {}),
        gateCase("clarify_blank", gateResult(GateMode::clarify, {}, {}, "  "), {}),
        gateCase("danger_text", gateResult(GateMode::danger, "I can't help with that."), {"I can't help with that."},
                 false, true),
        gateCase("danger_blank_locks_silently", gateResult(GateMode::danger, "\n "), {}, false, true),
        gateCase("danger_absent", gateResult(GateMode::danger), {}),
        gateCase("command_both", gateResult(GateMode::command, "On it.", " open Files "), {"On it."}, false, false,
                 {" open Files "}),
        gateCase("command_blank_reply", gateResult(GateMode::command, " ", "open Files"), {}, false, false,
                 {"open Files"}),
        gateCase("command_without_command", gateResult(GateMode::command, "On it."), {}),
        gateCase("command_without_reply", gateResult(GateMode::command, {}, "open Files"), {}),
        gateCase("command_blank_command", gateResult(GateMode::command, "On it.", ""), {"On it."}, false, false,
                 {""})),
    [](const auto& info) { return std::string(info.param.name); });

using GateFlowTest = ChatModelTest;

// Order on a command: the user's message is appended with no run started, the indicator goes on
// and off, and the run has started before the acknowledgement is appended at index 1.
TEST_F(GateFlowTest, CommandStartsTheRunAfterTheIndicatorAndBeforeTheReply) {
  struct Recorder : ChatModelObserver {
    ChatModel* model = nullptr;
    FakeOrchestrator* orchestrator = nullptr;
    std::vector<std::string> events;
    void gateRunningChanged() override { events.push_back(model->isGateRunning() ? "gate on" : "gate off"); }
    void messageAppended(std::size_t i) override {
      events.push_back("append " + std::to_string(i) + " runs=" + std::to_string(orchestrator->startedCommands.size()));
    }
  } recorder;
  recorder.model = model.get();
  recorder.orchestrator = &orchestrator;
  model->addObserver(&recorder);

  send("open my notes");
  gate.complete(0, gateResult(GateMode::command, "Opening your notes.", "open notes"));
  loop.runUntilIdle();
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"append 0 runs=0", "gate on", "gate off", "append 1 runs=1"}));
  EXPECT_EQ(model->messages()[1].text, "Opening your notes.");
  model->removeObserver(&recorder);
}

// A failed request (nullopt) turns the indicator off once its completion runs. The apology is
// timestamped with the clock reading taken before the failure, since the clock never advanced.
TEST_F(GateFlowTest, FailureGivesTheApology) {
  send("hello");
  EXPECT_TRUE(model->isGateRunning());
  const auto failedAt = loop.clock().now();
  gate.complete(0, std::nullopt);
  loop.runPending();
  EXPECT_FALSE(model->isGateRunning());
  loop.runUntilIdle();
  ASSERT_EQ(model->messages().size(), 2u);
  EXPECT_EQ(model->messages()[1].text, highDemandApologyText);
  EXPECT_EQ(model->messages()[1].timestamp, failedAt);
  EXPECT_FALSE(model->messages()[1].isQuestion);
  // The user's message and its summary turn stay.
  EXPECT_EQ(model->summary().initialTurns().front(), (SummaryTurn{"user", "hello"}));
}

// The direct startRun call confirms the fake refuses during the executing run; the record is then
// cleared. The gate's command is still passed to startRun, and runAlreadyActiveText replaces
// "Renaming it now.".
TEST_F(GateFlowTest, CommandDuringAnActiveRunShowsTheNoteInsteadOfTheAcknowledgement) {
  orchestrator.publish(runState(RunPhase::executing));
  loop.runPending();
  ASSERT_FALSE(orchestrator.startRun("first task"));  // the fake refuses while a run is active
  orchestrator.startedCommands.clear();

  send("also rename the file");
  gate.complete(0, gateResult(GateMode::command, "Renaming it now.", "rename the file"));
  loop.runUntilIdle();
  EXPECT_EQ(orchestrator.startedCommands, std::vector<std::string>{"rename the file"});
  EXPECT_EQ(texts(), (std::vector<std::string>{"also rename the file", std::string(runAlreadyActiveText)}));
}

// The second request's context holds the first message but no answer, since none has come. Answers
// are shown in the order they arrive, not the order of the sends.
TEST_F(GateFlowTest, EachSendStartsItsOwnRequest) {
  send("one");
  send("two");
  ASSERT_EQ(gate.requests.size(), 2u);
  EXPECT_EQ(gate.requests[1].context, "<recent_messages>\nuser: one\n</recent_messages>");
  gate.complete(1, gateResult(GateMode::chat, "second"));
  gate.complete(0, gateResult(GateMode::chat, "first"));
  loop.runUntilIdle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two", "second", "first"}));
}

// The model is destroyed while its request is open. The completion posted afterwards runs without
// touching it, and the orchestrator is left with no state observer.
TEST_F(GateFlowTest, AnswerArrivingAfterTheModelIsGoneIsDropped) {
  send("hello");
  model.reset();
  gate.complete(0, gateResult(GateMode::chat, "late"));
  EXPECT_NO_FATAL_FAILURE(loop.runUntilIdle());
  EXPECT_FALSE(orchestrator.hasObserver());
}

}  // namespace
}  // namespace kestrune::testing
