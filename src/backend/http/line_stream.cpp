/*
 * Runs a streamed POST on a thread owned by each LineStream and turns its body into a queue of
 * lines that another thread reads. On the transfer thread, run feeds each received block to
 * onBytes, which cuts it into lines and hands them to push; push waits while the queue is full.
 * status and nextLine wait on the same mutex and condition variable for the head, a line or the
 * end. The caller's stop is forwarded into the stream's own stop source, and the destructor also
 * triggers that source before joining.
 */
#include "backend/http/line_stream.h"

#include <utility>

#include "foundation/numbers.h"

namespace kestrune::http {

BodyLimitExceeded::BodyLimitExceeded(std::size_t limit, std::string unfinishedLine)
    : std::runtime_error("the response body exceeds " +
                         numbers::integerText(static_cast<unsigned long long>(limit)) + " bytes"),
      limit_(limit),
      unfinishedLine_(std::move(unfinishedLine)) {}

LineStream::LineStream(Client& client, Request request, std::stop_token stop, LineStreamOptions options)
    : client_(client), options_(options) {
  // If the caller's stop was already requested, the callback runs right here. stopSource_ is
  // declared before forwardStop_, so it already exists at that point.
  forwardStop_.emplace(std::move(stop), std::function<void()>([this] { stopSource_.request_stop(); }));
  thread_ = std::thread([this, request = std::move(request), token = stopSource_.get_token()]() mutable {
    run(std::move(request), std::move(token));
  });
}

LineStream::~LineStream() {
  stopSource_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void LineStream::run(Request request, std::stop_token stop) {
  StreamHandlers handlers;
  handlers.onHead = [this](long status) {
    std::lock_guard lock(mutex_);
    status_ = status;
    changed_.notify_all();
  };
  // stop refers to run's own parameter, which lives for as long as postStreamed runs.
  handlers.onBytes = [this, &stop](std::string_view bytes) { onBytes(bytes, stop); };
  std::exception_ptr failure;
  long status = 0;
  try {
    status = client_.postStreamed(request, handlers, stop);
    // A last line with no line break is queued only when the body ended without a failure.
    if (!partial_.empty()) push(std::move(partial_), stop);
  } catch (...) {
    failure = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  // When no head was reported, the status postStreamed returned is used. After a failure, status()
  // rethrows that failure instead.
  if (!status_ && !failure) status_ = status;
  failure_ = failure;
  ended_ = true;
  changed_.notify_all();
}

void LineStream::onBytes(std::string_view bytes, const std::stop_token& stop) {
  // The bytes within the limit still make their lines; the line the limit cuts goes with the
  // failure.
  const bool overLimit = bytes.size() > options_.maxBodyBytes - bodyBytes_;
  // Example: with a limit of 10 and 8 bytes already taken, a 5-byte block is cut to 2 and
  // bodyBytes_ reaches exactly 10. The subtraction cannot wrap because bodyBytes_ never passes the
  // limit.
  if (overLimit) bytes = bytes.substr(0, options_.maxBodyBytes - bodyBytes_);
  bodyBytes_ += bytes.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') {
      lastWasCR_ = false;
      continue;
    }
    partial_.append(bytes.data() + start, i - start);
    start = i + 1;
    // lastWasCR_ is kept between blocks, so a \r that ends one block and a \n that opens the next
    // still count as a single break.
    const bool secondHalfOfCRLF = c == '\n' && lastWasCR_;
    lastWasCR_ = c == '\r';
    if (secondHalfOfCRLF || partial_.empty()) continue;
    push(std::move(partial_), stop);
    // Clearing the moved-from string makes sure the next line starts empty.
    partial_.clear();
  }
  partial_.append(bytes.data() + start, bytes.size() - start);
  if (overLimit) throw BodyLimitExceeded(options_.maxBodyBytes, std::exchange(partial_, {}));
}

void LineStream::push(std::string line, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  // A line longer than the whole queue is let through alone rather than waiting for ever.
  const bool fits = changed_.wait(lock, stop, [&] {
    return lines_.empty() || queuedBytes_ + line.size() <= options_.queueBytes;
  });
  // wait returns false only when a stop was requested before room appeared.
  if (!fits) throw TransportError(TransportError::Kind::cancelled, "the request was cancelled");
  queuedBytes_ += line.size();
  lines_.push_back(std::move(line));
  changed_.notify_all();
}

long LineStream::status() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return status_.has_value() || ended_; });
  if (status_) return *status_;
  std::rethrow_exception(failure_);
}

std::optional<std::string> LineStream::nextLine() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !lines_.empty() || ended_; });
  if (!lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    queuedBytes_ -= line.size();
    changed_.notify_all();
    return line;
  }
  // A failure surfaces only once the queue is empty, so the lines queued before it are all read
  // first.
  if (failure_) std::rethrow_exception(failure_);
  return std::nullopt;
}

}  // namespace kestrune::http
