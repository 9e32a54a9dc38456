#include "app/model/backend_chat_services.h"

#include <atomic>
#include <exception>
#include <list>
#include <stop_token>
#include <thread>

#include "backend/summary/chat_summarizer.h"

namespace kestrune {

// One worker thread per request. Jobs run off the loop thread and hand back the completion to run
// on it; a completion that arrives after its owner is gone is dropped.
class RequestWorkers {
 public:
  explicit RequestWorkers(EventLoop& loop) : loop_(loop) {}

  ~RequestWorkers() {
    alive_->store(false);
    for (auto& worker : workers_) worker.thread.request_stop();
    workers_.clear();  // joins
  }

  using Job = std::function<std::function<void()>(std::stop_token)>;

  void run(Job job) {
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([&loop = loop_, alive = alive_, finished, job = std::move(job)](std::stop_token stop) {
      std::function<void()> deliver = job(stop);
      if (!stop.stop_requested() && deliver) {
        loop.post([alive, deliver = std::move(deliver)] {
          if (alive->load()) deliver();
        });
      }
      finished->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
  }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  EventLoop& loop_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::list<Worker> workers_;
};

BackendGateService::BackendGateService(BackendGateway& gateway, EventLoop& loop, DiagnosticWriter log)
    : gateway_(gateway), log_(std::move(log)), workers_(std::make_unique<RequestWorkers>(loop)) {}

BackendGateService::~BackendGateService() = default;

void BackendGateService::evaluate(std::string context, std::string message, Completion done) {
  workers_->run([&gateway = gateway_, log = log_, context = std::move(context), message = std::move(message),
                 done = std::move(done)](std::stop_token stop) -> std::function<void()> {
    std::optional<GateResult> result;
    try {
      result = ConversationGate::evaluate(gateway, context, message, log, stop);
    } catch (const std::exception&) {
      // Every failure reads the same in the chat; the gateway has logged its own.
    }
    return [done, result = std::move(result)] { done(result); };
  });
}

BackendSummaryService::BackendSummaryService(BackendGateway& gateway, EventLoop& loop, DiagnosticWriter log)
    : gateway_(gateway), log_(std::move(log)), workers_(std::make_unique<RequestWorkers>(loop)) {}

BackendSummaryService::~BackendSummaryService() = default;

void BackendSummaryService::summarize(std::string summary, std::optional<std::string> role, std::string turnText,
                                      Completion done) {
  workers_->run([&gateway = gateway_, log = log_, summary = std::move(summary), role = std::move(role),
                 turnText = std::move(turnText), done = std::move(done)](std::stop_token stop) -> std::function<void()> {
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
