// Batching and queueing of the running summary's turns.

#include <gtest/gtest.h>

#include "app/chat_fixture.h"

namespace kestrune::testing {
namespace {

using Turn = SummaryTurn;

class SummaryTest : public ChatModelTest {
 protected:
  // Records turns 1..n as alternating user and assistant turns.
  void recordTurns(int n) {
    for (int i = 1; i <= n; ++i) model->summary().recordTurn(i % 2 ? "user" : "assistant", "t" + std::to_string(i));
    loop.runPending();
  }
  std::vector<Turn> sent() const {
    std::vector<Turn> out;
    for (const auto& r : summarizer.requests) out.push_back({r.role, r.text});
    return out;
  }
};

TEST_F(SummaryTest, SixTurnsSendNothingAndTheSeventhSendsOneBatch) {
  recordTurns(6);
  model->summary().recordTurn("assistant", " \n ");  // blank turns do not count
  loop.runUntilIdle();
  EXPECT_TRUE(summarizer.requests.empty());
  EXPECT_EQ(model->summary().summary(), "");
  EXPECT_EQ(model->summary().initialTurns().size(), 6u);

  model->summary().recordTurn("assistant_question", "  t7?\n");
  loop.runPending();
  ASSERT_EQ(summarizer.requests.size(), 1u);
  EXPECT_EQ(sent()[0], (Turn{std::nullopt, "user: t1\nassistant: t2\nuser: t3\nassistant: t4\nuser: t5\nassistant: "
                                           "t6\nassistant_question: t7?"}));
  EXPECT_EQ(summarizer.requests[0].summary, "");
  EXPECT_TRUE(model->summary().hasStarted());
  EXPECT_TRUE(model->summary().initialTurns().empty());
  EXPECT_TRUE(model->summary().isRequestRunning());
  summarizer.complete(0, "S1");
  loop.runUntilIdle();
  EXPECT_EQ(model->summary().summary(), "S1");
  EXPECT_FALSE(model->summary().isRequestRunning());
}

TEST_F(SummaryTest, AfterTheBatchQuestionsAreHeldAndMergedWithTheNextTurn) {
  recordTurns(7);
  summarizer.complete(0, "S1");
  loop.runUntilIdle();

  struct Step {
    const char* role;
    const char* text;
  };
  const Step steps[] = {
      {"user", "plain"},
      {"assistant_question", "Which one?"},
      {"user", "the first"},
      {"assistant_question", "Old question?"},
      {"assistant_question", "New question?"},
      {"assistant", "reply"},
      {"assistant_question", "never answered"},
  };
  for (const Step& s : steps) model->summary().recordTurn(s.role, s.text);
  EXPECT_EQ(model->summary().heldQuestionTurn(), (Turn{"assistant_question", "never answered"}));
  loop.runPending();
  for (std::size_t i = 1; i < 4; ++i) {
    ASSERT_EQ(summarizer.requests.size(), i + 1) << "one request at a time";
    summarizer.complete(i, "S" + std::to_string(i + 1));
    loop.runPending();
  }
  EXPECT_EQ(sent(), (std::vector<Turn>{
                        {std::nullopt, sent()[0].text},
                        {"user", "plain"},
                        {std::nullopt, "assistant_question: Which one?\nuser: the first"},
                        {std::nullopt, "assistant_question: New question?\nassistant: reply"},
                    }));
  // Each request starts from the summary returned before it.
  EXPECT_EQ(summarizer.requests[1].summary, "S1");
  EXPECT_EQ(summarizer.requests[2].summary, "S2");
  EXPECT_EQ(summarizer.requests[3].summary, "S3");
  EXPECT_EQ(model->summary().summary(), "S4");
}

TEST_F(SummaryTest, FailureLosesOnlyItsTurn) {
  recordTurns(7);
  model->summary().recordTurn("user", "a");
  model->summary().recordTurn("assistant", "b");
  EXPECT_EQ(model->summary().requestQueue().size(), 2u);  // waiting behind the batch
  summarizer.complete(0, "S1");
  loop.runPending();
  summarizer.complete(1, std::nullopt);
  loop.runPending();
  ASSERT_EQ(summarizer.requests.size(), 3u);
  EXPECT_EQ(summarizer.requests[2].summary, "S1");
  EXPECT_EQ(summarizer.requests[2].text, "b");
  summarizer.complete(2, "S3");
  loop.runUntilIdle();
  EXPECT_EQ(model->summary().summary(), "S3");
  EXPECT_FALSE(model->summary().isRequestRunning());
  // A turn after the queue ran dry starts a new request.
  model->summary().recordTurn("user", "c");
  loop.runPending();
  EXPECT_EQ(summarizer.requests.size(), 4u);
}

TEST_F(SummaryTest, SummaryEntersLaterGateContexts) {
  recordTurns(7);
  summarizer.complete(0, "\n The user wants tea. \n");
  loop.runUntilIdle();
  send("and milk");
  ASSERT_EQ(gate.requests.size(), 1u);
  EXPECT_EQ(gate.requests[0].context, "<summary>\nThe user wants tea.\n</summary>");
}

}  // namespace
}  // namespace kestrune::testing
