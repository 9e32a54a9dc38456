#pragma once

// Recording fakes of the desktop presence, the permissions and the run engine's presence side,
// for the chat model on the virtual clock. Every fake writes what it was asked to do into one
// shared event list, so tests can check the order across them.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/chat_model.h"
#include "support/virtual_event_loop.h"

namespace kestrune::testing {

using Events = std::vector<std::string>;

class RecordingWindow final : public ChatWindowControl {
 public:
  explicit RecordingWindow(Events& events) : events_(events) {}
  bool exists() const override { return present; }
  bool isMinimised() const override { return minimised; }
  void minimise(std::function<void()> whenHidden) override {
    events_.push_back("window.minimise");
    minimised = true;
    pendingHidden.push_back(std::move(whenHidden));
  }
  void restoreAndActivate() override {
    events_.push_back("window.restore");
    minimised = false;
  }
  // The window manager has taken the window off the screen.
  void reportHidden() {
    auto pending = std::move(pendingHidden);
    pendingHidden.clear();
    for (auto& fn : pending) fn();
  }

  bool present = true;
  bool minimised = false;
  std::vector<std::function<void()>> pendingHidden;

 private:
  Events& events_;
};

class RecordingVignette final : public VignetteSurface {
 public:
  explicit RecordingVignette(Events& events) : events_(events) {}
  void show() override {
    events_.push_back("vignette.show");
    shown = true;
  }
  void hide() override {
    events_.push_back("vignette.hide");
    shown = false;
  }
  bool isShown() const override { return shown; }
  bool shown = false;

 private:
  Events& events_;
};

class RecordingStopSurface final : public StopControlSurface {
 public:
  void present(std::function<void()> onStop) override {
    ++presents;
    presented = true;
    click = std::move(onStop);
  }
  void remove() override {
    ++removes;
    presented = false;
  }
  bool isPresented() const override { return presented; }

  bool presented = false;
  int presents = 0;
  int removes = 0;
  std::function<void()> click;
};

// Records each capture call; what a capture does is up to the test (by default it ends at once).
class RecordingScreenshots final : public RunScreenshotSession {
 public:
  explicit RecordingScreenshots(Events& events) : events_(events) {}
  struct Call {
    ScreenshotPermissionCallbacks callbacks;
    std::stop_token stop;
  };
  void captureInitialScreen(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) override {
    events_.push_back("capture.initial");
    initial.push_back({callbacks, stop});
    if (onInitial) onInitial(initial.back());
  }
  void captureCurrentFrame(const ScreenshotPermissionCallbacks& callbacks, std::stop_token stop) override {
    events_.push_back("capture.current");
    current.push_back({callbacks, stop});
  }
  std::vector<Call> initial;
  std::vector<Call> current;
  std::function<void(Call&)> onInitial;

 private:
  Events& events_;
};

// The run engine's presence side: runs with generations and stop sources, run-bound permission
// waits, the two callbacks.
class PresenceOrchestrator final : public OrchestratorFacade {
 public:
  explicit PresenceOrchestrator(Events& events) : screenshots(events) {}

  bool startRun(const std::string&) override {
    if (state_.isRunning) return false;
    ++generation_;
    stop_ = std::stop_source();
    running_ = true;
    PublishedRunState s = state_;
    s.isRunning = true;
    s.phase = RunPhase::initialLook;
    s.run = RunTicket{generation_, stop_.get_token()};
    publish(s);
    return true;
  }
  void stopRun() override { endRun(RunPhase::idle); }
  bool submitUserResponse(const std::string& reply, std::uint64_t replyId) override {
    replies.push_back(reply);
    replyIds.push_back(replyId);
    return true;
  }
  PublishedRunState publishedState() const override { return state_; }
  void setStateObserver(StateObserver observer) override { observer_ = std::move(observer); }
  void setReportObserver(ReportObserver observer) override { reportObserver = std::move(observer); }

  std::optional<RunTicket> activeRun() const override {
    if (!running_) return std::nullopt;
    return RunTicket{generation_, stop_.get_token()};
  }
  void showScreenRecordingPermissionMissing(const RunTicket& run) override {
    if (!isActive(run)) return;
    PublishedRunState s = state_;
    s.isWaitingForScreenshotPermission = true;
    s.phase = RunPhase::waitingForPermission;
    publish(s);
  }
  void clearScreenRecordingPermissionWait(const RunTicket& run) override {
    if (!isActive(run)) return;
    PublishedRunState s = state_;
    s.isWaitingForScreenshotPermission = false;
    s.phase = RunPhase::executing;
    publish(s);
  }
  RunScreenshotSession& screenshotSession() override { return screenshots; }
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) override { onAnswer = std::move(callback); }
  void setOnScreenshotPermissionFailure(std::function<void()> callback) override {
    onPermissionFailure = std::move(callback);
  }

  // Ends the active run (stop token requested) and publishes it as over.
  void endRun(RunPhase phase = RunPhase::done) {
    running_ = false;
    stop_.request_stop();
    PublishedRunState s = state_;
    s.isRunning = false;
    s.isWaitingForUserInput = false;
    s.isWaitingForScreenshotPermission = false;
    s.isWaitingForAccessibilityPermission = false;
    s.phase = phase;
    publish(s);
  }
  // Publishes a change of the current snapshot with the next version.
  void change(const std::function<void(PublishedRunState&)>& fn) {
    PublishedRunState s = state_;
    fn(s);
    publish(s);
  }
  const PublishedRunState& state() const { return state_; }

  RecordingScreenshots screenshots;
  AnswerSubmittedCallback onAnswer;
  std::function<void()> onPermissionFailure;
  ReportObserver reportObserver;
  std::vector<std::string> replies;
  std::vector<std::uint64_t> replyIds;

 private:
  bool isActive(const RunTicket& run) const {
    return running_ && run.generation == generation_ && !run.stop.stop_requested();
  }
  void publish(PublishedRunState s) {
    s.version = state_.version + 1;
    state_ = s;
    if (observer_) observer_(state_);
  }

  PublishedRunState state_;
  StateObserver observer_;
  std::uint64_t generation_ = 0;
  std::stop_source stop_;
  bool running_ = false;
};

// Holds blocking jobs until the test runs them, on the test's thread.
class ManualWork final : public BlockingWork {
 public:
  explicit ManualWork(EventLoop& loop) : loop_(loop) {}
  void run(Job job) override { jobs.push_back(std::move(job)); }
  // Runs held jobs, including ones added meanwhile; completions go to the loop.
  std::size_t runAll() {
    std::size_t ran = 0;
    while (!jobs.empty()) {
      Job job = std::move(jobs.front());
      jobs.pop_front();
      if (std::function<void()> done = job(stop_.get_token()); done && !stop_.stop_requested()) {
        loop_.post(std::move(done));
      }
      ++ran;
    }
    return ran;
  }
  std::deque<Job> jobs;

 private:
  EventLoop& loop_;
  std::stop_source stop_;
};

// Readings that the test sets; counts what was asked. Safe from any thread.
class FakePermissionChecks final : public PermissionChecks {
 public:
  bool isAccessibilityTrusted() override {
    ++trustReadings;
    return trusted.load();
  }
  bool enableAccessibility() override {
    ++enables;
    trusted = enableWorks.load();
    return enableWorks.load();
  }
  ScreenCaptureAccess screenCaptureAccess() override {
    ++captureProbes;
    return capture.load();
  }
  bool terminalEmulatorFound() override {
    ++terminalLookups;
    return terminal.load();
  }

  std::atomic<bool> trusted{false};
  std::atomic<bool> enableWorks{true};
  std::atomic<ScreenCaptureAccess> capture{ScreenCaptureAccess::granted};
  std::atomic<bool> terminal{true};
  std::atomic<int> trustReadings{0};
  std::atomic<int> enables{0};
  std::atomic<int> captureProbes{0};
  std::atomic<int> terminalLookups{0};
};

class RecordingDialogs final : public PermissionDialogs {
 public:
  void askToEnableAccessibility(std::function<void(bool)> answer) override { questions.push_back(std::move(answer)); }
  void showAccessibilityOutcome(bool enabled) override { outcomes.push_back(enabled); }
  void showHelp(PermissionHelpTopic topic) override { help.push_back(topic); }

  std::vector<std::function<void(bool)>> questions;
  std::vector<bool> outcomes;
  std::vector<PermissionHelpTopic> help;
};

// Pauses of the run thread's callback, taken on the virtual clock of the test's own loop.
class LoopSleeper final : public Sleeper {
 public:
  explicit LoopSleeper(VirtualEventLoop& loop) : loop_(loop) {}
  bool sleep(Duration d, std::stop_token stop = {}) override {
    pauses.push_back(d);
    loop_.advance(d);
    return !stop.stop_requested();
  }
  std::vector<Duration> pauses;

 private:
  VirtualEventLoop& loop_;
};

}  // namespace kestrune::testing
