#include "backend/http/line_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace kestrune::http {
namespace {

// Delivers scripted body blocks on the transfer thread, then ends or fails.
class ScriptedStreamClient final : public Client {
 public:
  long status = 200;
  std::vector<std::string> blocks;
  std::exception_ptr failure;
  std::promise<void> finished;  // set when the transfer is over

  Response post(const Request&, std::stop_token) override { return {}; }
  long postStreamed(const Request&, const StreamHandlers& handlers, std::stop_token) override {
    struct Done {
      std::promise<void>& p;
      ~Done() { p.set_value(); }
    } done{finished};
    handlers.onHead(status);
    for (const auto& block : blocks) handlers.onBytes(block);
    if (failure) std::rethrow_exception(failure);
    return status;
  }
};

std::vector<std::string> readAll(LineStream& stream) {
  std::vector<std::string> lines;
  while (auto line = stream.nextLine()) lines.push_back(*line);
  return lines;
}

TEST(LineStream, SplitsLinesAcrossBlocks) {
  struct Case {
    std::vector<std::string> blocks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\rc"}, {"a", "b", "c"}},           // CR LF, CR, and a last line without a break
      {{"a\r", "\nb"}, {"a", "b"}},               // CR LF split between blocks is one break
      {{"da", "ta: x\n\n\ndata: y"}, {"data: x", "data: y"}},  // empty lines are not delivered
      {{"", "\n\r\n"}, {}},
  };
  for (const auto& c : cases) {
    ScriptedStreamClient client;
    client.blocks = c.blocks;
    LineStream stream(client, Request{});
    EXPECT_EQ(stream.status(), 200);
    EXPECT_EQ(readAll(stream), c.lines);
  }
}

// The transfer does not wait for the reader: it can finish while the reader still holds its
// first line.
TEST(LineStream, TransferRunsAheadOfTheReader) {
  ScriptedStreamClient client;
  for (int i = 0; i < 100; ++i) client.blocks.push_back("line " + std::to_string(i) + "\n");
  auto finished = client.finished.get_future();
  LineStream stream(client, Request{});
  EXPECT_EQ(stream.nextLine(), "line 0");
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(readAll(stream).size(), 99u);
}

// A full queue holds up the transfer until the reader catches up; nothing is lost or reordered.
TEST(LineStream, BoundedQueueKeepsOrder) {
  ScriptedStreamClient client;
  for (int i = 0; i < 50; ++i) client.blocks.push_back(std::to_string(i) + "\n");
  auto finished = client.finished.get_future();
  LineStream stream(client, Request{}, {}, LineStreamOptions{.queueBytes = 4});
  EXPECT_EQ(stream.nextLine(), "0");
  EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  const auto rest = readAll(stream);
  ASSERT_EQ(rest.size(), 49u);
  for (int i = 1; i < 50; ++i) EXPECT_EQ(rest[static_cast<std::size_t>(i - 1)], std::to_string(i));
}

TEST(LineStream, FailuresComeAfterTheLinesBeforeThem) {
  ScriptedStreamClient client;
  client.blocks = {"a\nb\n", "c"};
  client.failure = std::make_exception_ptr(TransportError(TransportError::Kind::failed, "reset"));
  LineStream stream(client, Request{});
  EXPECT_EQ(stream.nextLine(), "a");
  EXPECT_EQ(stream.nextLine(), "b");
  EXPECT_THROW(stream.nextLine(), TransportError);  // the unfinished "c" is dropped
  EXPECT_THROW(stream.nextLine(), TransportError);

  // The lines within the limit still arrive; the one it cuts comes with the failure.
  ScriptedStreamClient big;
  big.blocks = {"12345\n", "6\n789"};
  LineStream limited(big, Request{}, {}, LineStreamOptions{.maxBodyBytes = 9});
  EXPECT_EQ(limited.nextLine(), "12345");
  EXPECT_EQ(limited.nextLine(), "6");
  try {
    (void)limited.nextLine();
    FAIL() << "no limit";
  } catch (const BodyLimitExceeded& e) {
    EXPECT_EQ(e.limit(), 9u);
    EXPECT_EQ(e.unfinishedLine(), "7");
  }
}

// A stop ends a transfer that is held up by a full queue, and the stream can be dropped unread.
TEST(LineStream, StopEndsAHeldUpTransfer) {
  ScriptedStreamClient client;
  for (int i = 0; i < 10; ++i) client.blocks.push_back("xxxxxxxx\n");
  auto finished = client.finished.get_future();
  std::stop_source stop;
  LineStream stream(client, Request{}, stop.get_token(), LineStreamOptions{.queueBytes = 8});
  EXPECT_EQ(stream.nextLine(), "xxxxxxxx");
  stop.request_stop();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  try {
    while (stream.nextLine()) {
    }
    FAIL() << "no stop";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::cancelled);
  }
}

}  // namespace
}  // namespace kestrune::http
