#pragma once

// A streamed POST read as lines. The transfer runs on its own thread and pushes every complete
// line into a bounded queue; the thread that reads the lines takes them out one at a time, so
// work done between two lines (however long) never holds up the transfer and never trips its
// idle time-out. Lines end at "\n", "\r" or "\r\n"; the line break is not part of the line and
// empty lines are not delivered. A last line without a line break is delivered when the body ends.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/http/http_client.h"

namespace kestrune::http {

// The body grew past the stream's byte limit; the transfer has been ended.
class BodyLimitExceeded : public std::runtime_error {
 public:
  explicit BodyLimitExceeded(std::size_t limit, std::string unfinishedLine = {});
  std::size_t limit() const { return limit_; }
  // From a line stream: the line the limit cut off, as far as it came within the limit.
  const std::string& unfinishedLine() const { return unfinishedLine_; }

 private:
  std::size_t limit_;
  std::string unfinishedLine_;
};

struct LineStreamOptions {
  // Body bytes the stream accepts in all; beyond that the transfer ends with BodyLimitExceeded.
  std::size_t maxBodyBytes = std::size_t{8} << 20;
  // Bytes of lines that may wait in the queue; a full queue holds up the transfer thread.
  std::size_t queueBytes = std::size_t{8} << 20;
};

class LineStream {
 public:
  // Starts the transfer at once. The client must outlive the stream.
  LineStream(Client& client, Request request, std::stop_token stop = {}, LineStreamOptions options = {});
  // Ends the transfer if it still runs and waits for its thread.
  ~LineStream();
  LineStream(const LineStream&) = delete;
  LineStream& operator=(const LineStream&) = delete;

  // Waits for the answer's head and returns its status. Throws what the transfer threw when it
  // failed before the head.
  long status();

  // Waits for the next line; nothing when the body has ended. Lines that arrived before a failure
  // are delivered first (at the byte limit, every line complete within it); then the failure
  // (TransportError, BodyLimitExceeded, ...) is thrown.
  std::optional<std::string> nextLine();

 private:
  void run(Request request, std::stop_token stop);
  void onBytes(std::string_view bytes, const std::stop_token& stop);
  void push(std::string line, const std::stop_token& stop);

  Client& client_;
  const LineStreamOptions options_;

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<long> status_;
  std::deque<std::string> lines_;
  std::size_t queuedBytes_ = 0;
  bool ended_ = false;
  std::exception_ptr failure_;

  // Transfer thread only.
  std::string partial_;
  bool lastWasCR_ = false;
  std::size_t bodyBytes_ = 0;

  std::stop_source stopSource_;
  std::optional<std::stop_callback<std::function<void()>>> forwardStop_;
  std::thread thread_;
};

}  // namespace kestrune::http
