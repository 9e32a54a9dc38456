#pragma once

// Fakes of the chat model's services. Requests wait until the test completes them; completions
// are posted to the loop, as the real services do.

#include <optional>
#include <string>
#include <vector>

#include "app/model/chat_model.h"
#include "support/virtual_event_loop.h"

namespace kestrune::testing {

class FakeGateService final : public GateService {
 public:
  explicit FakeGateService(EventLoop& loop) : loop_(loop) {}
  struct Request {
    std::string context;
    std::string message;
    Completion done;
  };
  void evaluate(std::string context, std::string message, Completion done) override {
    requests.push_back({std::move(context), std::move(message), std::move(done)});
  }
  void complete(std::size_t i, std::optional<GateResult> result) {
    loop_.post([done = requests.at(i).done, result = std::move(result)] { done(result); });
  }
  std::vector<Request> requests;

 private:
  EventLoop& loop_;
};

class FakeSummaryService final : public SummaryService {
 public:
  explicit FakeSummaryService(EventLoop& loop) : loop_(loop) {}
  struct Request {
    std::string summary;
    std::optional<std::string> role;
    std::string text;
    Completion done;
  };
  void summarize(std::string summary, std::optional<std::string> role, std::string turnText,
                 Completion done) override {
    requests.push_back({std::move(summary), std::move(role), std::move(turnText), std::move(done)});
  }
  void complete(std::size_t i, std::optional<std::string> summary) {
    loop_.post([done = requests.at(i).done, summary = std::move(summary)] { done(summary); });
  }
  std::vector<Request> requests;

 private:
  EventLoop& loop_;
};

// A session that captures nothing.
class NoScreenshots final : public RunScreenshotSession {
 public:
  void captureInitialScreen(const ScreenshotPermissionCallbacks&, std::stop_token) override {}
  void captureCurrentFrame(const ScreenshotPermissionCallbacks&, std::stop_token) override {}
};

class FakeOrchestrator final : public OrchestratorFacade {
 public:
  // No run presence: no active run to capture for, callbacks dropped.
  std::optional<RunTicket> activeRun() const override { return std::nullopt; }
  void showScreenRecordingPermissionMissing(const RunTicket&) override {}
  void clearScreenRecordingPermissionWait(const RunTicket&) override {}
  RunScreenshotSession& screenshotSession() override { return screenshots_; }
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback) override {}
  void setOnScreenshotPermissionFailure(std::function<void()>) override {}

  bool startRun(const std::string& command) override {
    startedCommands.push_back(command);
    if (state_.isRunning) return false;
    state_.isRunning = true;
    return true;
  }
  void stopRun() override { ++stops; }
  bool submitUserResponse(const std::string& reply, std::uint64_t replyId) override {
    replies.push_back(reply);
    replyIds.push_back(replyId);
    return questionOpen;
  }
  PublishedRunState publishedState() const override { return state_; }
  void setStateObserver(StateObserver observer) override { observer_ = std::move(observer); }
  void setReportObserver(ReportObserver observer) override { reportObserver = std::move(observer); }

  // Publishes a changed snapshot with the next version, as the run thread would.
  void publish(PublishedRunState state) {
    state.version = state_.version + 1;
    state_ = state;
    if (observer_) observer_(state_);
  }
  // Hands a report to the report observer, as the run thread would.
  void report(const AssistantReport& r) {
    if (reportObserver) reportObserver(r);
  }
  // Hands a snapshot to the observer exactly as given (late or repeated deliveries).
  void deliver(const PublishedRunState& state) {
    if (observer_) observer_(state);
  }
  const PublishedRunState& state() const { return state_; }
  bool hasObserver() const { return static_cast<bool>(observer_); }

  std::vector<std::string> startedCommands;  // every call, started or not
  std::vector<std::string> replies;
  std::vector<std::uint64_t> replyIds;
  bool questionOpen = true;  // what a reply finds
  int stops = 0;

 private:
  PublishedRunState state_;
  StateObserver observer_;
  NoScreenshots screenshots_;
  ReportObserver reportObserver;
};

}  // namespace kestrune::testing
