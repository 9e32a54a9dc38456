#pragma once

// The gate and the summariser over the backend gateway: each request runs on a worker thread of
// its own (gateway calls block) and its result is posted back to the event loop. Destroying a
// service stops its requests and joins its workers; completions not yet delivered are dropped.

#include <memory>

#include "app/model/chat_services.h"
#include "app/model/event_loop.h"
#include "backend/backend_diagnostics.h"

namespace kestrune {

class BackendGateway;
class RequestWorkers;

class BackendGateService final : public GateService {
 public:
  BackendGateService(BackendGateway& gateway, EventLoop& loop, DiagnosticWriter log = directDiagnostics());
  ~BackendGateService() override;
  void evaluate(std::string context, std::string message, Completion done) override;

 private:
  BackendGateway& gateway_;
  DiagnosticWriter log_;
  std::unique_ptr<RequestWorkers> workers_;
};

class BackendSummaryService final : public SummaryService {
 public:
  BackendSummaryService(BackendGateway& gateway, EventLoop& loop, DiagnosticWriter log = directDiagnostics());
  ~BackendSummaryService() override;
  void summarize(std::string summary, std::optional<std::string> role, std::string turnText,
                 Completion done) override;

 private:
  BackendGateway& gateway_;
  DiagnosticWriter log_;
  std::unique_ptr<RequestWorkers> workers_;
};

}  // namespace kestrune
