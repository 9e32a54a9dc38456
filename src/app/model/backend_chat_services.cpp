/*
 * Runs gate and summary requests as BlockingWork jobs that cannot outlive their owner.
 * RequestScope counts the requests in flight in a shared State. Each job's stop token joins the
 * work's stop and the scope's own, and its completion is wrapped by a guard from lifetime_. The
 * destructor ends lifetime_, requests the stop, then blocks until every job holding a count is
 * gone, so captured references such as the gateway are no longer in use. Each service turns a
 * thrown failure into an empty result for its completion.
 */
#include "app/model/backend_chat_services.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "backend/summary/chat_summarizer.h"

namespace kestrune {

// Shared with every request's Count, so State lives until the last Count has released its lock,
// even after the scope's wait has returned.
struct RequestScope::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::stop_source stop;
};

RequestScope::RequestScope() : state_(std::make_shared<State>()) {}

// lifetime_ ends before the stop is requested and before the wait.
RequestScope::~RequestScope() {
  lifetime_.end();
  state_->stop.request_stop();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

void RequestScope::run(BlockingWork& work, BlockingWork::Job request) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  // A request that never starts (its work stopped first) still counts down when it is dropped.
  struct Count {
    std::shared_ptr<State> state;
    explicit Count(std::shared_ptr<State> s) : state(std::move(s)) {}
    Count(const Count&) = delete;
    ~Count() {
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    }
  };
  // One shared Count lives in the job; the count drops when the last copy of the job is destroyed,
  // whether it ran or was dropped unstarted.
  auto count = std::make_shared<Count>(state_);
  work.run([count, request = std::move(request), guard = lifetime_.guard([](const std::function<void()>& done) {
              done();
            })](std::stop_token workStop) mutable -> std::function<void()> {
    std::function<void()> done;
    {
      // Either the work stopping or the scope ending stops the request. The block ends the AnyStop
      // before the completion is handed back.
      const AnyStop stop{workStop, count->state->stop.get_token()};
      done = request(stop.token());
    }
    // Releases the request's captures on the worker thread, before the completion is handed back.
    request = nullptr;
    if (!done) return {};
    return [guard, done = std::move(done)]() mutable { guard(done); };
  });
}

BackendGateService::BackendGateService(BackendGateway& gateway, BlockingWork& work, DiagnosticWriter log)
    : gateway_(gateway), work_(work), log_(std::move(log)) {}

BackendGateService::~BackendGateService() = default;

void BackendGateService::evaluate(std::string context, std::string message, Completion done) {
  requests_.run(work_, [&gateway = gateway_, log = log_, context = std::move(context), message = std::move(message),
                        done = std::move(done)](std::stop_token stop) -> std::function<void()> {
    std::optional<GateResult> result;
    // An exception leaves result empty, and done still receives it.
    try {
      result = ConversationGate::evaluate(gateway, context, message, log, stop);
    } catch (const std::exception&) {
      // Every failure reads the same in the chat; the gateway has logged its own.
    }
    return [done, result = std::move(result)] { done(result); };
  });
}

BackendSummaryService::BackendSummaryService(BackendGateway& gateway, BlockingWork& work, DiagnosticWriter log)
    : gateway_(gateway), work_(work), log_(std::move(log)) {}

BackendSummaryService::~BackendSummaryService() = default;

void BackendSummaryService::summarize(std::string summary, std::optional<std::string> role, std::string turnText,
                                      Completion done) {
  requests_.run(work_, [&gateway = gateway_, log = log_, summary = std::move(summary), role = std::move(role),
                        turnText = std::move(turnText), done = std::move(done)](std::stop_token stop)
                           -> std::function<void()> {
    std::optional<std::string> result;
    try {
      result = ChatSummarizer::summarize(gateway, summary, role, turnText, log, stop);
    } catch (const std::exception&) {
      // A failed summary is skipped; the next turn starts from the previous summary.
    }
    return [done, result = std::move(result)] { done(result); };
  });
}

}  // namespace kestrune
