/*
 * Test doubles for running the real decision loop without a model, a UI or real actions.
 * ScriptedDecisions answers each decision call from a queue, optionally running a hook, handing
 * over an early step or throwing first, and falls back to a function or a final note when the
 * queue is empty. FakeBatches records each step and iteration it is given and answers with
 * defaultBatchResult unless a test sets its own answer. FakeMemoryRoute records each call and
 * numbers its replies. DecisionLoopFixture wires all three into DecisionLoopServices and builds an
 * Orchestrator whose run body is decisionLoopBody, with fake clock, sleeper, screenshots and
 * observer around it. Every fake guards its records with its own mutex, since the loop calls them
 * from its own thread.
 */
#pragma once

// Fakes around the decision loop: a scripted decision source (each call may hand over an early
// step, run a hook, answer a decision or throw), a batch runner that answers by the step's kind
// and records what it ran, a memory route that numbers its answers, and a fixture that builds an
// orchestrator running the real loop over them.

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/action_vocabulary.h"
#include "foundation/numbers.h"
#include "foundation/system_log.h"
#include "orchestrator/decision_loop.h"
#include "support/orchestrator_fakes.h"

namespace kestrune::testing {

// Builds a decision whose direct action has the given type and parameters, with fixed reason and
// thought texts.
inline Decision decisionOf(std::string actionType, ParameterMap parameters = {}) {
  Decision d;
  d.directAction = Decision::DirectAction{std::move(actionType), std::move(parameters), "why"};
  d.thoughtProcess = "thinking";
  return d;
}

// A statusNote with isFinalStep "true", which defaultBatchResult turns into a finished task.
inline Decision finalNote(std::string message = "All done.") {
  return decisionOf("statusNote", {{"message", std::move(message)}, {"isFinalStep", "true"}});
}

// One answer of the scripted decision source.
struct ScriptedDecision {
  std::optional<std::pair<std::string, ParameterMap>> early;  // handed over before the answer
  std::function<void()> before;                               // runs first (e.g. a stop)
  std::optional<Decision> decision;
  std::exception_ptr error;  // thrown when set

  // Answers with `d` and nothing else: no hook, no early step, no error.
  static ScriptedDecision answer(Decision d) { return {std::nullopt, {}, std::move(d), nullptr}; }
  // `d` is copied into the answer and its action type and parameters are also handed over early,
  // so the loop sees the step both streamed and as the final decision; the early pair dereferences
  // directAction, so `d` must carry one.
  static ScriptedDecision streamed(Decision d) {
    ScriptedDecision s{std::nullopt, {}, d, nullptr};
    s.early = std::make_pair(d.directAction->actionType, d.directAction->parameters);
    return s;
  }
  // Stores `e` as an exception pointer so the call throws it after any hook and early step have
  // run.
  template <class E>
  static ScriptedDecision failure(E e) {
    return {std::nullopt, {}, std::nullopt, std::make_exception_ptr(std::move(e))};
  }
};

class ScriptedDecisions {
 public:
  void push(ScriptedDecision d) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(d));
  }
  // What every call answers once the script has run dry.
  void setFallback(std::function<Decision(const DecisionRequest&)> fallback) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(fallback);
  }

  // The request is recorded and the next script entry taken under the lock, but the fallback,
  // hook, early callback and throw run outside it, so a hook may push more answers or stop the run
  // without deadlocking. The order is hook, early step, error, decision; an entry with neither
  // error nor decision must not be pushed, since the last line dereferences the optional.
  Decision operator()(const DecisionRequest& request, const EarlyDecisionCallback& early, std::stop_token) {
    std::optional<ScriptedDecision> next;
    std::function<Decision(const DecisionRequest&)> fallback;
    {
      std::lock_guard lock(mutex_);
      // Every call is recorded, including those answered by the fallback or ending in a throw.
      requests_.push_back(request);
      if (!script_.empty()) {
        next = std::move(script_.front());
        script_.pop_front();
      }
      fallback = fallback_;
    }
    // The fallback is copied under the lock and called outside it.
    if (!next) return fallback ? fallback(request) : finalNote();
    if (next->before) next->before();
    if (next->early && early) early(next->early->first, next->early->second);
    if (next->error) std::rethrow_exception(next->error);
    return *next->decision;
  }

  // Returns a copy so the test can read it while the loop keeps running.
  std::vector<DecisionRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedDecision> script_;
  std::function<Decision(const DecisionRequest&)> fallback_;
  std::vector<DecisionRequest> requests_;
};

// The outcome a fake batch gives a step: statusNote finishes (reportSuccess, final flag),
// inputNeeded asks its question, any other kind runs as one performed step.
inline BatchExecutionResult defaultBatchResult(const ActionStep& step, const ObservationCapture& capture,
                                               const AppExecutionLockState& lock, const ActiveTargetState& target,
                                               int64_t iteration) {
  // The observation text is "after " plus the action type, and the capture time is kept, so a test
  // can see which step produced the next observation.
  BatchExecutionResult r;
  r.observationCapture = ObservationCapture{"after " + step.actionType, capture.capturedAt};
  r.lockState = lock;
  r.activeTarget = target;
  // The step is reported as performed under index iteration + 1.
  ExecutedBatchStep executed{iteration + 1, step, Observation{}, ExecutedStepOutcome{true, "Performed"}};
  const auto kind = ActionType::fromRawValue(step.actionType).kind();
  if (kind == ActionType::Kind::statusNote) {
    r.stopReason = BatchStopReason::userReportSuccess;
    // A missing or unreadable isFinalStep counts as false, so only an explicit true ends the task.
    r.taskFinished = parseBoolText(parameterValue(step.parameters, "isFinalStep")).value_or(false);
    r.userFacingText = parameterValue(step.parameters, "message");
  } else if (kind == ActionType::Kind::inputNeeded) {
    r.stopReason = BatchStopReason::userInputRequested;
    r.needsUserInput = true;
    r.userFacingText = parameterValue(step.parameters, "question");
  } else {
    r.stopReason = BatchStopReason::batchCompleted;
  }
  r.executedSteps.push_back(std::move(executed));
  return r;
}

class FakeBatches {
 public:
  using Answer = std::function<BatchExecutionResult(RunContext&, const ActionStep&, const ObservationCapture&,
                                                    const AppExecutionLockState&, const ActiveTargetState&, int64_t)>;
  void setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  BatchExecutionResult operator()(RunContext& run, const ActionStep& step, const ObservationCapture& capture,
                                  const AppExecutionLockState& lock, const ActiveTargetState& target,
                                  int64_t iteration) {
    // The step and iteration are recorded and the answer copied under the lock; the answer runs
    // outside it, so it may call setAnswer or read steps() itself.
    Answer answer;
    {
      std::lock_guard guard(mutex_);
      steps_.push_back(step);
      iterations_.push_back(iteration);
      answer = answer_;
    }
    return answer ? answer(run, step, capture, lock, target, iteration)
                  : defaultBatchResult(step, capture, lock, target, iteration);
  }
  std::vector<ActionStep> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // Just the action type of each recorded step, in call order.
  std::vector<std::string> kinds() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : steps_) out.push_back(s.actionType);
    return out;
  }
  std::vector<int64_t> iterations() const {
    std::lock_guard lock(mutex_);
    return iterations_;
  }

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<ActionStep> steps_;
  std::vector<int64_t> iterations_;
};

struct MemoryCall {
  std::vector<std::string> executedLines;
  std::vector<std::string> previousMemories;
  std::string requestText;
};

class FakeMemoryRoute {
 public:
  std::string operator()(const std::vector<std::string>& lines, const std::vector<std::string>& previous,
                         const std::string& text, std::stop_token) {
    std::lock_guard lock(mutex_);
    calls_.push_back({lines, previous, text});
    // Replies with a JSON object whose memory text carries the call count, so the first call gets
    // "memory 1" and the second "memory 2".
    return "{\"memory\":\"memory " + numbers::integerText(static_cast<long long>(calls_.size())) + "\"}";
  }
  std::vector<MemoryCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<MemoryCall> calls_;
};

// An orchestrator whose run body is the real decision loop over the fakes above; its executor is
// a HoldingExecutor unless one is given.
struct DecisionLoopFixture {
  // Members are initialised in declaration order, so clock, sleeper, scrollMutex and scrollText
  // exist before session is built from them; the services and orchestrator are filled in the body,
  // after every fake exists.
  explicit DecisionLoopFixture(Executor* executorOverride = nullptr)
      : session(ScreenshotSession::Environment{
            .capture = [] { return ScreenshotFrame{Uuid::random(), {}, {1, 2, 3}, "image/webp", 2, 1, std::nullopt}; },
            .frontmost = [] { return std::optional<platform::AppRuntimeIdentity>(); },
            .scrollContext =
                [this](const std::optional<ScrollContextTarget>&, std::stop_token) {
                  std::lock_guard lock(scrollMutex);
                  return scrollText;
                },
            .sleeper = sleeper,
        }) {
    // The services forward to the fixture's members through `this`, so a test can change a fake's
    // script or answer after construction and the loop sees it.
    services.decide = [this](const DecisionRequest& r, const EarlyDecisionCallback& e, std::stop_token s) {
      return decisions(r, e, std::move(s));
    };
    services.runBatch = [this](RunContext& run, const ActionStep& step, const ObservationCapture& c,
                               const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
      return batches(run, step, c, l, t, i);
    };
    services.memoryRoute = [this](const std::vector<std::string>& lines, const std::vector<std::string>& previous,
                                  const std::string& text, std::stop_token stop) {
      return memory(lines, previous, text, std::move(stop));
    };
    // The pointer is always reported at the same position.
    services.pointerLocation = [] { return std::optional<std::string>("500,250"); };
    orchestrator = std::make_unique<Orchestrator>(Orchestrator::Dependencies{
        .executor = executorOverride != nullptr ? *executorOverride : executor,
        .screenshotSession = session,
        .accessibilityTrust = trust,
        .permissionPrompts = &prompts,
        .observer = &observer,
        .memoryLog = &memoryLog,
        .clock = &clock,
        .sleeper = &sleeper,
        .timingSources = {.samples = &timingSamples, .cacheUsage = &queuedCacheUsage, .decisionCacheUsage = &cacheUsage},
        .runBody = decisionLoopBody(services),
    });
    // Log lines go to logSink for the fixture's lifetime; errorLines() reads them back.
    Logger::setSink(&logSink);
  }
  ~DecisionLoopFixture() {
    // The orchestrator is destroyed first, while the fakes and the log sink it uses still exist,
    // and only then is the log sink detached.
    orchestrator.reset();
    Logger::setSink(nullptr);
  }

  void setScrollText(std::string text) {
    std::lock_guard lock(scrollMutex);
    scrollText = std::move(text);
  }

  // Starts a run and waits until it has ended (the published running flag down).
  bool runToEnd(std::string command) {
    if (!orchestrator->startRun(std::move(command))) return false;
    return waitForEnd();
  }
  // Two stages: first the observer must see a published state with the running flag down, then the
  // orchestrator and the observer's latest flag must both agree that nothing runs; false if either
  // stage times out.
  bool waitForEnd() {
    return observer.waitForState([&](const OrchestratorState& s) { return !s.isRunningPublished; }) &&
           waitUntil([&] { return !orchestrator->isRunning() && !observer.publishedRunning(); });
  }
  // Spins with yield instead of sleeping, so it does not depend on the fake clock; returns false
  // once kHangLimit of real time has passed.
  static bool waitUntil(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + kHangLimit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Only messages logged at error level, in the order they were logged.
  std::vector<std::string> errorLines() const {
    std::vector<std::string> out;
    for (const auto& e : logSink.entries()) {
      if (e.level == LogLevel::error) out.push_back(e.message);
    }
    return out;
  }

  FakeClock clock;
  FakeSleeper sleeper{&clock};
  std::mutex scrollMutex;
  std::string scrollText;
  ScreenshotSession session;
  HoldingExecutor executor;
  platform::FakeAccessibilityTrust trust{true};
  FakePermissionPrompts prompts;
  RecordingObserver observer;
  RunMemoryLog memoryLog;
  ExternalTimingSampleQueue timingSamples;
  QueuedCacheUsageSamples queuedCacheUsage;
  CacheUsageRecord cacheUsage;
  RecordingLogSink logSink;
  ScriptedDecisions decisions;
  FakeBatches batches;
  FakeMemoryRoute memory;
  DecisionLoopServices services;
  std::unique_ptr<Orchestrator> orchestrator;
};

}  // namespace kestrune::testing
