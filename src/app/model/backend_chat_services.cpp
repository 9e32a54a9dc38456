#include "app/model/backend_chat_services.h"

#include <exception>

#include "app/model/request_workers.h"
#include "backend/summary/chat_summarizer.h"

namespace kestrune {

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
