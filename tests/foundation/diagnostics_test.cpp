#include "foundation/diagnostics.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/main_dispatcher.h"

namespace kestrune {
namespace {

TEST(Diagnostics, FormatLogLine) {
  struct Case {
    LogChannel channel;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {LogChannel::s, "a\r\nb\tc  ", "\U0001F7E2 [M11-S] a  b c"},
      {LogChannel::l, " \n\t ", "\U0001F7E0 [M11-L] "},
      {LogChannel::u, "```json\n{\"a\":1}\n```", "\U0001F7E3 [M11-U] {\"a\":1}"},
      {LogChannel::e, "a json word", "\U0001F7E1 [M11-E] a json word"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLogLine(c.channel, c.message), c.expected);
}

TEST(Diagnostics, StripJSONFences) {
  EXPECT_EQ(stripJSONFences("  plain  "), "  plain  ");
  EXPECT_EQ(stripJSONFences("```json{}```"), "{}");
  EXPECT_EQ(stripJSONFences("``` x ```JSON"), " x JSON");
}

TEST(Diagnostics, TimestampIsLocaleIndependent) {
  setenv("TZ", "UTC", 1);
  tzset();
  const SystemTime t = SystemTime(std::chrono::milliseconds(1'700'000'000'123));
  const std::string before = timestampString(t);
  EXPECT_EQ(before, "22:13:20.123");
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(timestampString(t), before);
    std::setlocale(LC_ALL, "C");
  }
  unsetenv("TZ");
  tzset();
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainDispatcher::setShared(&dispatcher);
    token = addAssistantReportObserver([this](const AssistantReport& r) {
      received.push_back(r);
      threads.push_back(std::this_thread::get_id());
    });
  }
  void TearDown() override {
    removeAssistantReportObserver(token);
    MainDispatcher::setShared(nullptr);
  }
  ManualDispatcher dispatcher;
  int token = 0;
  std::vector<AssistantReport> received;
  std::vector<std::thread::id> threads;
};

TEST_F(ReportTest, BlankTitleOrTextPostsNothing) {
  postAssistantReport("   ", "text", SystemTime{});
  postAssistantReport("Title", "", SystemTime{});
  dispatcher.runAll();
  EXPECT_TRUE(received.empty());
}

TEST_F(ReportTest, TrimmedAndDeliveredInOrderOnTheMainThread) {
  std::thread poster([] {
    postAssistantReport("\nAssistant Report\n", " one ", SystemTime{});
    postAssistantReport("Assistant Report", "two", SystemTime{});
    postAssistantReport("Assistant Message", "three", SystemTime{});
  });
  poster.join();
  EXPECT_TRUE(received.empty()) << "delivery never happens on the poster's thread";
  dispatcher.runAll();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].title, "Assistant Report");
  EXPECT_EQ(received[0].text, "one");
  EXPECT_EQ(received[1].text, "two");
  EXPECT_EQ(received[2].title, "Assistant Message");
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace kestrune
