#pragma once

// Fakes around the orchestrator: a recording observer, an executor that can
// hold a call, and a fixture that builds an orchestrator over them with a stand-in run body.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "execution/executor.h"
#include "execution/executor_error.h"
#include "orchestrator/orchestrator.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"

namespace kestrune::testing {

// Waits on a condition with a generous limit, so a broken wait fails a test instead of hanging
// it; nothing here measures time.
inline constexpr auto kHangLimit = std::chrono::seconds(20);

class RecordingObserver final : public OrchestratorObserver {
 public:
  void runStateChanged(const OrchestratorState& state) override {
    std::lock_guard lock(mutex_);
    if (inCall_) overlapping_ = true;
    inCall_ = true;
    states_.push_back(state);
    inCall_ = false;
    changed_.notify_all();
  }
  void observationPublished(const Observation& observation) override {
    std::lock_guard lock(mutex_);
    observations_.push_back(observation);
    changed_.notify_all();
  }
  void assistantReportPosted(const AssistantReport& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    changed_.notify_all();
  }

  // Waits until the latest announced state satisfies the predicate; false after kHangLimit.
  bool waitForState(const std::function<bool(const OrchestratorState&)>& predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return !states_.empty() && predicate(states_.back()); });
  }
  std::vector<OrchestratorState> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<Observation> observations() const {
    std::lock_guard lock(mutex_);
    return observations_;
  }
  std::vector<AssistantReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  bool overlapping() const {
    std::lock_guard lock(mutex_);
    return overlapping_;
  }
  // What a follower of the published running flag (the window's Stop control) saw: each change
  // of the flag, in order, starting from not running.
  std::vector<bool> runningChanges() const {
    std::lock_guard lock(mutex_);
    std::vector<bool> changes;
    bool running = false;
    for (const OrchestratorState& s : states_) {
      if (s.isRunningPublished == running) continue;
      running = s.isRunningPublished;
      changes.push_back(running);
    }
    return changes;
  }
  // The flag as last announced.
  bool publishedRunning() const {
    std::lock_guard lock(mutex_);
    return !states_.empty() && states_.back().isRunningPublished;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<OrchestratorState> states_;
  std::vector<Observation> observations_;
  std::vector<AssistantReport> reports_;
  bool inCall_ = false;
  bool overlapping_ = false;
};

// Records every instruction; fails with `failure` when set; while held, a call waits (its stop
// token ignored, like a slow action that cannot be interrupted) until released.
class HoldingExecutor final : public Executor {
 public:
  void execute(const ActionInstruction& instruction, std::stop_token) override {
    std::unique_lock lock(mutex_);
    instructions_.push_back(instruction);
    inCall_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    inCall_ = false;
    if (failure) throw *failure;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool waitUntilInCall() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [this] { return inCall_; });
  }
  std::vector<ActionInstruction> instructions() const {
    std::lock_guard lock(mutex_);
    return instructions_;
  }
  // The instructions' targets, in order.
  std::vector<std::string> targets() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const ActionInstruction& instruction : instructions_) out.push_back(instruction.target);
    return out;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return instructions_.size();
  }

  std::optional<ExecutorError> failure;  // set before the run starts

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ActionInstruction> instructions_;
  bool held_ = false;
  bool inCall_ = false;
};

// A latch a test opens once.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [this] { return open_; });
  }
  bool isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Everything an orchestrator needs, as fakes. make() builds one with the given run body.
struct OrchestratorFixture {
  explicit OrchestratorFixture(Sleeper* sleeperOverride = nullptr)
      : session(ScreenshotSession::Environment{
            .capture = [] { return ScreenshotFrame{Uuid::random(), {}, {1, 2, 3}, "image/webp", 2, 1, std::nullopt}; },
            .frontmost = [] { return std::optional<platform::AppRuntimeIdentity>(); },
            .scrollContext = [](const std::optional<ScrollContextTarget>&, std::stop_token) { return std::string(); },
            .sleeper = sleeperOverride != nullptr ? *sleeperOverride : Sleeper::real(),
        }),
        sleeper(sleeperOverride) {}

  std::unique_ptr<Orchestrator> make(Orchestrator::RunBody body = {}) {
    return std::make_unique<Orchestrator>(Orchestrator::Dependencies{
        .executor = executor,
        .screenshotSession = session,
        .accessibilityTrust = trust,
        .permissionPrompts = &prompts,
        .observer = &observer,
        .memoryLog = &memoryLog,
        .clock = &clock,
        .sleeper = sleeper,
        .timingSources = {.samples = &timingSamples, .cacheUsage = &queuedCacheUsage, .decisionCacheUsage = &cacheUsage},
        .runBody = std::move(body),
    });
  }

  HoldingExecutor executor;
  ScreenshotSession session;
  platform::FakeAccessibilityTrust trust{true};
  FakePermissionPrompts prompts;
  RecordingObserver observer;
  RunMemoryLog memoryLog;
  FakeClock clock;
  Sleeper* sleeper;
  ExternalTimingSampleQueue timingSamples;
  QueuedCacheUsageSamples queuedCacheUsage;
  CacheUsageRecord cacheUsage;
};

}  // namespace kestrune::testing
