// The typewriter reveal on the virtual clock: pace, total duration, grapheme clusters, order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/chat_fixture.h"
#include "foundation/text.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Collects every text a message showed while it grew.
struct TextRecorder : ChatModelObserver {
  const ChatModel* model = nullptr;
  std::vector<std::string> shown;
  void messageTextChanged(std::size_t i) override { shown.push_back(model->messages()[i].text); }
};

class TypewriterTest : public ChatModelTest {
 protected:
  TypewriterTest() {
    recorder.model = model.get();
    model->addObserver(&recorder);
  }
  ~TypewriterTest() override { model->removeObserver(&recorder); }
  TextRecorder recorder;
};

TEST(RevealDelayTest, PacePerCharacter) {
  struct Case {
    std::size_t n;
    nanoseconds delay;
  };
  const Case cases[] = {
      {1, 7ms}, {10, 7ms}, {78, 7ms}, {79, 6'962'025ns}, {200, 2'750'000ns}, {458, 1'200'873ns}, {459, 1'200'000ns},
      {20'000, 1'200'000ns},
  };
  for (const Case& c : cases) EXPECT_EQ(revealDelayPerCharacter(c.n), c.delay) << c.n;
}

TEST_F(TypewriterTest, RevealsByElapsedTimeAndEndsOnePauseAfterTheLastCharacter) {
  struct Case {
    std::size_t n;
    std::chrono::milliseconds total;  // the first tick at or after n x delay
  };
  const Case cases[] = {{10, 70ms}, {78, 546ms}, {79, 550ms}, {458, 550ms}, {459, 551ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    recorder.shown.clear();
    const std::string text(c.n, 'x');
    const nanoseconds delay = revealDelayPerCharacter(c.n);
    const SteadyTime start = loop.now();
    model->transcript().enqueueAssistantText(text, loop.clock().now(), false, false);
    loop.runPending();
    // Every frame shows exactly the characters due by then: the k-th at (k - 1) x delay.
    while (loop.now() - start + revealFrameInterval < c.total) {
      const std::size_t due = std::min<std::size_t>(c.n, static_cast<std::size_t>((loop.now() - start) / delay) + 1);
      ASSERT_EQ(model->messages().back().text.size(), due) << "at " << (loop.now() - start).count() << " ns";
      ASSERT_TRUE(model->transcript().isRevealingAssistantMessages());
      loop.advance(revealFrameInterval);
    }
    loop.advance(c.total - (loop.now() - start) - 1ms);
    EXPECT_TRUE(model->transcript().isRevealingAssistantMessages());
    loop.advance(1ms);
    EXPECT_FALSE(model->transcript().isRevealingAssistantMessages());
    EXPECT_EQ(model->messages().back().text, text);
    EXPECT_EQ(loop.pendingTimers(), 0u);
    // One view refresh per frame at most, never one per character.
    EXPECT_LE(recorder.shown.size(), static_cast<std::size_t>(c.total / revealFrameInterval) + 2);
  }
}

TEST_F(TypewriterTest, CountsAndSplitsUserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string cluster;
  };
  const Case cases[] = {
      {"combining accent", "e\u0301"},
      {"thumbs up with skin tone", "\U0001F44D\U0001F3FD"},
      {"flag", "\U0001F1E9\U0001F1EA"},
      {"family joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.shown.clear();
    std::string text;
    for (int i = 0; i < 10; ++i) text += c.cluster;
    const SteadyTime start = loop.now();
    model->transcript().enqueueAssistantText(text, loop.clock().now(), false, false);
    loop.runUntilIdle();
    EXPECT_EQ(loop.now() - start, 70ms) << "ten characters at 7 ms each";
    ASSERT_FALSE(recorder.shown.empty());
    for (const std::string& shown : recorder.shown) {
      ASSERT_EQ(shown.size() % c.cluster.size(), 0u) << "a character was cut: " << shown.size();
      EXPECT_EQ(text.compare(0, shown.size(), shown), 0);
    }
    EXPECT_EQ(recorder.shown.front(), c.cluster);
    EXPECT_EQ(recorder.shown.back(), text);
  }
}

TEST_F(TypewriterTest, QueuedTextsAppearOneAfterAnother) {
  const SystemTime firstQueued = loop.clock().now();
  model->transcript().enqueueAssistantText("  first reply \n", firstQueued, false, false);
  model->transcript().enqueueAssistantText("Which file?", firstQueued + 1s, true, false);
  model->transcript().enqueueAssistantText(" \n ", firstQueued, false, false);  // blank: never queued
  EXPECT_EQ(model->transcript().pendingAssistantMessages().size(), 2u);
  loop.runPending();
  ASSERT_EQ(model->messages().size(), 1u);
  const Uuid firstId = model->messages()[0].id;

  // A text queued while one is typed joins the queue; no second reveal starts.
  loop.advance(16ms);
  model->transcript().enqueueAssistantText("third", firstQueued + 2s, false, false);
  EXPECT_EQ(loop.pendingPosts(), 0u);
  EXPECT_EQ(model->messages().size(), 1u);

  // "first reply" is 11 characters: 77 ms. The question starts once it is complete and recorded.
  loop.advance(77ms - 16ms - 1ms);
  EXPECT_EQ(model->messages().size(), 1u);
  loop.advance(1ms);
  ASSERT_EQ(model->messages().size(), 2u);
  EXPECT_EQ(model->messages()[0].text, "first reply");
  EXPECT_EQ(model->messages()[0].id, firstId);
  EXPECT_EQ(model->summary().initialTurns(), (std::vector<SummaryTurn>{{"assistant", "first reply"}}));

  loop.runUntilIdle();
  ASSERT_EQ(model->messages().size(), 3u);
  const auto& question = model->messages()[1];
  EXPECT_EQ(question.text, "Which file?");
  EXPECT_TRUE(question.isQuestion);
  EXPECT_EQ(question.timestamp, firstQueued + 1s) << "the time of queuing, not of typing";
  EXPECT_EQ(model->summary().initialTurns(),
            (std::vector<SummaryTurn>{
                {"assistant", "first reply"}, {"assistant_question", "Which file?"}, {"assistant", "third"}}));
  EXPECT_FALSE(model->transcript().isRevealingAssistantMessages());
}

TEST_F(TypewriterTest, ReportMarksItsRevealBeforeItsFirstCharacter) {
  struct Recorder : ChatModelObserver {
    const ChatModel* model = nullptr;
    std::vector<std::string> events;
    void runReportRevealedChanged() override {
      events.push_back("report messages=" + std::to_string(model->messages().size()));
    }
    void messageAppended(std::size_t) override { events.push_back("append"); }
  } events;
  events.model = model.get();
  model->addObserver(&events);
  model->transcript().enqueueAssistantText("Done: the file is renamed.", loop.clock().now(), false, true);
  loop.runUntilIdle();
  EXPECT_EQ(events.events, (std::vector<std::string>{"report messages=0", "append"}));
  EXPECT_TRUE(model->hasRevealedRunReport());
  model->removeObserver(&events);
}

TEST_F(TypewriterTest, MessageTypedIntoItsPlaceWhileTheUserWrites) {
  model->transcript().enqueueAssistantText("Hello there, how can I help?", loop.clock().now(), false, false);
  loop.runPending();
  loop.advance(16ms);
  send("quick question");
  loop.runUntilIdle();
  ASSERT_GE(model->messages().size(), 2u);
  EXPECT_EQ(model->messages()[0].text, "Hello there, how can I help?");
  EXPECT_EQ(model->messages()[1].text, "quick question");
}

TEST_F(TypewriterTest, ModelGoneMidRevealLeavesNothingBehind) {
  model->transcript().enqueueAssistantText(std::string(100, 'y'), loop.clock().now(), false, false);
  loop.runPending();
  model->removeObserver(&recorder);
  model.reset();
  EXPECT_EQ(loop.pendingTimers(), 0u);
  EXPECT_NO_FATAL_FAILURE(loop.runUntilIdle());
  model = std::make_unique<ChatModel>(
      ChatModelServices{loop, loop.clock(), gate, summarizer, orchestrator, diagnostics.writer()});
  recorder.model = model.get();
  model->addObserver(&recorder);
}

}  // namespace
}  // namespace kestrune::testing
