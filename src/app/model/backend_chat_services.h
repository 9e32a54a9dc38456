#pragma once

// The gate and the summariser over the backend gateway: each request runs on the given work
// (gateway calls block) and its result is posted back to the event loop. Destroying a service
// stops its requests and waits for those that run; completions not yet delivered are dropped.

#include <memory>

#include "app/model/blocking_work.h"
#include "app/model/chat_services.h"
#include "app/model/lifetime.h"
#include "backend/backend_diagnostics.h"

namespace kestrune {

class BackendGateway;

// The requests of one service: stopped together, and waited for, when the service goes.
class RequestScope {
 public:
  RequestScope();
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;
  // Runs request on work with a token that also stops when the scope ends.
  void run(BlockingWork& work, BlockingWork::Job request);

 private:
  struct State;
  std::shared_ptr<State> state_;
  Lifetime lifetime_;
};

class BackendGateService final : public GateService {
 public:
  BackendGateService(BackendGateway& gateway, BlockingWork& work, DiagnosticWriter log = directDiagnostics());
  ~BackendGateService() override;
  void evaluate(std::string context, std::string message, Completion done) override;

 private:
  BackendGateway& gateway_;
  BlockingWork& work_;
  DiagnosticWriter log_;
  RequestScope requests_;
};

class BackendSummaryService final : public SummaryService {
 public:
  BackendSummaryService(BackendGateway& gateway, BlockingWork& work, DiagnosticWriter log = directDiagnostics());
  ~BackendSummaryService() override;
  void summarize(std::string summary, std::optional<std::string> role, std::string turnText,
                 Completion done) override;

 private:
  BackendGateway& gateway_;
  BlockingWork& work_;
  DiagnosticWriter log_;
  RequestScope requests_;
};

}  // namespace kestrune
