#pragma once

// The run engine: the one object that runs the user's commands, publishes what it is doing to
// the window, waits for the user's replies and for permissions, and stops at once when asked.
//
// Threads. The orchestrator is a monitor: one mutex over its state, held only between the
// points where a run waits and never across a call to a collaborator (executor, screenshot
// session, observer, installed callbacks), which are copied under the lock and
// called after it. The leaf stores (memory log, step-timing record and its queues) are locked
// inside it, one at a time, and never take the orchestrator's mutex.
//
// Each run has its own thread and a ticket: a generation number and a stop token, made by
// startRun and published with every snapshot, so the window names a run only by it. The ticket's
// stop is requested when the run ends, however it ends (Stop, done, an error). startRun returns
// at once; it resets the screenshot session before the ticket exists, so whatever is captured for
// the new run stays. The new run's thread first waits for every earlier run thread to end, so two
// runs never drive the desktop at the same time; that wait ends on the new run's stop, and after
// stoppedRunEndLimit: an earlier run still held then in a call that does not see Stop counts as
// stuck, and the new run ends as failed without touching the desktop. Every write of a run goes
// through its RunContext, which drops it unless the run's generation is still the current one: a
// stopped run that ends late changes nothing of the next. Stop requests the run's stop token,
// which ends every wait of the run at once. A permission wait opened for a run (by the run itself
// or by work carrying its ticket) closes when the run ends, however it ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "backend/decision/decision_models.h"
#include "execution/executor.h"
#include "execution/permission_gate.h"
#include "foundation/clock.h"
#include "foundation/system_log.h"
#include "observation/screenshot_session.h"
#include "orchestrator/run_memory_log.h"
#include "orchestrator/run_observer.h"
#include "orchestrator/status_timing.h"
#include "orchestrator/window_services.h"
#include "platform/accessibility_trust.h"

namespace kestrune {

class Orchestrator;

// How long a run that was asked to stop may take to end before it counts as stuck in a call that
// does not see Stop: a new run stops waiting for it, and a program that quits leaves without it.
inline constexpr std::chrono::milliseconds stoppedRunEndLimit{3000};

// One run as its thread sees it: its identity, its stop token, the loop's own counters and
// lists, and every write and wait the loop makes. Writes return false when they were dropped
// because the run is no longer the current one. Only the run's own thread uses a context.
class RunContext {
 public:
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  uint64_t generation() const { return generation_; }
  std::stop_token stopToken() const { return stop_; }
  RunTicket ticket() const { return RunTicket{generation_, stop_}; }
  bool stopRequested() const { return stop_.stop_requested(); }
  const std::string& command() const { return command_; }
  Orchestrator& orchestrator() { return orchestrator_; }

  // Whether this run is the orchestrator's newest run.
  bool isCurrent() const;
  // Current, still running and not stopped: the test before every turn and every desktop effect.
  bool isActive() const;

  // The loop's state of this run, touched only by the run thread.
  int64_t iteration = 0;
  int pointerLocationFailureCount = 0;
  int dragLocationFailureCount = 0;
  std::vector<Decision> previousDecisions;
  std::vector<PersistentNote> persistentNotes;

  // Published writes. A change of statusTitle inside `change` runs the step-timing hook as a
  // title write made before the other writes of the same change (so an entry that it closes is
  // classified with the detail that went with the old title).
  bool update(const std::function<void(OrchestratorState&)>& change);
  bool setPhase(RunPhase phase);
  bool setStatusTitle(std::string_view title);
  // The title first (through the timing hook), then the detail.
  bool setStatusDetailAfterTitle(std::string_view title, std::optional<std::string> detail);
  // A turn's start: phase planning, stepNumber = iteration + 1, the title, then the detail.
  bool beginDecisionTurn(std::string_view title, std::optional<std::string> detail);
  bool enterAskingEyesPhase();
  // Phase error, then lastErrorMessage (an empty text stays an empty text).
  bool enterErrorPhase(std::string text);
  // lastObservation, and the observation as one event of its own.
  bool publishObservation(Observation observation);
  // A report for the chat window as one event, in order with the state changes, with title and
  // text trimmed. Dropped when either is blank, and once the run is no longer active.
  bool postAssistantReport(std::string_view title, std::string_view text);
  // update and publishObservation that are also dropped once the run is stopped: what a step
  // finishes after a Stop must not overwrite the state that the Stop published.
  bool updateWhileActive(const std::function<void(OrchestratorState&)>& change);
  bool publishObservationWhileActive(Observation observation);

  // The orchestrator's clock (time stamps of what the run publishes).
  const Clock& clock() const;

  bool appendMemoryEntry(MemoryEntry entry);
  // The memory texts a request of this run carries (the newest entries of the log).
  std::vector<std::string> requestMemoryTexts() const;

  // Closes and discards the step-timing record (every exit of a run does this).
  bool recordCommandTimingSample();
  // The end of the run: not running, the published running flag down (the window's Stop control
  // follows it), the run's stop requested (its ticket ends).
  bool endRun();

  // Publishes the trimmed question and waits for the reply to it. Returns the trimmed reply, or
  // "" when the wait was cancelled (stop, a new start, a newer wait, destruction) or began after
  // the run was stopped, in which case nothing is published.
  std::string awaitUserResponse(std::string_view promptText);
  // Returns true once the process is trusted to drive the desktop; false when the run was
  // stopped first (the step must then not run).
  bool waitForAccessibilityPermission();
  // Callbacks for the screenshot session: they show and clear the Screen Recording wait while
  // this run is active and do nothing otherwise.
  ScreenshotPermissionCallbacks screenshotPermissionCallbacks();
  // A pause on the run's stop token; false when it ended because of a stop.
  bool sleep(Duration d);

 private:
  friend class Orchestrator;
  RunContext(Orchestrator& orchestrator, uint64_t generation, std::stop_token stop, std::string command)
      : orchestrator_(orchestrator), generation_(generation), stop_(std::move(stop)), command_(std::move(command)) {}

  Orchestrator& orchestrator_;
  const uint64_t generation_;
  const std::stop_token stop_;
  const std::string command_;
  bool finished_ = false;
};

class Orchestrator {
 public:
  // The body of a run's thread: the decision loop. It ends the run through the context's exits;
  // when it returns with the run still running, the run is ended for it.
  using RunBody = std::function<void(RunContext&)>;
  // Awaited after a reply was accepted and before it reaches the loop; runs on the run thread
  // and must end early when the token is stopped.
  using AnswerSubmittedCallback = std::function<void(std::stop_token)>;

  struct Dependencies {
    Executor& executor;
    ScreenshotSession& screenshotSession;
    platform::AccessibilityTrust& accessibilityTrust;
    PermissionPrompts* permissionPrompts = nullptr;  // none: no prompt is asked for
    OrchestratorObserver* observer = nullptr;        // must outlive the orchestrator
    RunMemoryLog* memoryLog = nullptr;               // none: a log of its own
    const Clock* clock = nullptr;                    // none: the system clock
    Sleeper* sleeper = nullptr;                      // none: real pauses
    StepTimingRecord::Sources timingSources{};       // its clock defaults to `clock`
    RunBody runBody;                                 // none: a run ends as soon as it starts
    // How long a new run waits for the earlier run threads to end (real time).
    Duration earlierRunEndLimit = stoppedRunEndLimit;
  };

  static constexpr int64_t kMaxIterations = 50;
  static constexpr int kMaxFallbackFailures = 3;

  explicit Orchestrator(Dependencies dependencies);
  // Stops the current run, joins every run thread and puts the published running flag down. Must
  // not run on a run thread. Never throws: what fails on the way (an observer, the join) is logged.
  ~Orchestrator() noexcept;
  Orchestrator(const Orchestrator&) = delete;
  Orchestrator& operator=(const Orchestrator&) = delete;

  // Starts a run of the command unless one is running; returns whether it started. The screenshot
  // session is reset before the new run's ticket is published.
  bool startRun(std::string command);
  // Stops the current run (or resets an idle orchestrator): the pending reply wait returns "",
  // every wait of the run ends and the published state is reset (the running flag down), in one
  // snapshot.
  void stopRun();
  // The end of the orchestrator's work, bounded: stops the current run, lets no run start any
  // more, puts the published running flag down, and waits up to `limit` for every run thread to
  // end. Returns whether they all did (they are joined then, and the destructor waits for
  // nothing); false leaves them running, and a later call waits again. Must not run on a run
  // thread.
  bool stopAndJoinFor(Duration limit);
  // Hands the user's reply to the open question `replyId` (OrchestratorState::pendingReplyId).
  // A blank reply, or one for a question that is no longer open, changes nothing and returns
  // false.
  bool submitUserResponse(std::string_view reply, uint64_t replyId);

  // Each of the two callbacks takes one listener, set once; an empty function removes it.
  void setOnUserAnswerSubmitted(AnswerSubmittedCallback callback);
  // Called whenever a permission wait begins (both permissions share it).
  void setOnScreenshotPermissionFailure(std::function<void()> callback);

  // The permission waits as the window's own checks report them.
  void showScreenRecordingPermissionMissing();
  void clearScreenRecordingPermissionWait();
  void showAccessibilityPermissionMissing();
  void clearAccessibilityPermissionWait();
  // The screen-capture wait for one run: changes nothing (and returns false) unless that run is
  // still active, so a capture that outlives its run cannot touch the next.
  bool showScreenRecordingPermissionMissing(const RunTicket& run);
  bool clearScreenRecordingPermissionWait(const RunTicket& run);

  OrchestratorState state() const;
  bool isRunning() const;
  // Whether the ticket names the current run, still running and not stopped.
  bool isActive(const RunTicket& run) const;
  RunMemoryLog& memoryLog() { return memoryLog_; }
  const StepTimingRecord& stepTimings() const { return timing_; }
  Executor& executor() { return executor_; }
  ScreenshotSession& screenshotSession() { return session_; }
  const Logger& log() const { return log_; }

 private:
  friend class RunContext;

  struct ReplyWaiter {
    uint64_t id = 0;
    std::optional<std::string> answer;  // accepted, waiting for the after-answer callback
    bool answerTaken = false;
    bool resumed = false;
    std::string value;
  };
  struct PermissionFailureEvent {
    std::function<void()> callback;
  };
  using Event = std::variant<OrchestratorState, Observation, AssistantReport, PermissionFailureEvent>;
  using Change = std::function<void(OrchestratorState&)>;
  enum class Permission { screenRecording, accessibility };

  bool isCurrentLocked(const RunContext& run) const { return run.generation_ == generation_; }
  bool isActiveLocked(const RunContext& run) const;
  bool isActiveLocked(const RunTicket& run) const;
  // stopAndJoinFor without a bound when `deadline` is empty.
  bool stopAndJoinUntil(std::optional<std::chrono::steady_clock::time_point> deadline);

  // Applies a change of the published state, runs the timing hook when the title changed and
  // queues the new snapshot for the observer.
  void changeLocked(const Change& change);
  // Delivers queued events, in order, outside the lock. The thread that finds delivery idle
  // delivers until the queue is empty; others only queue, so calls never overlap.
  void deliverEvents();
  void deliver(Event& event);

  // Resumes the pending reply wait with "" without publishing; the caller's own change clears
  // the question in the same snapshot.
  void resumePendingReplyLocked();
  void resumeLocked(const std::shared_ptr<ReplyWaiter>& waiter, std::string value);
  void resetStateForNewRunLocked();
  void resetStateAfterStopLocked();
  // Whether a permission wait opened for the run is standing; closing lowers, inside a change,
  // the flags of those waits.
  bool runPermissionWaitOpenLocked() const;
  void closeRunPermissionWaitsLocked(OrchestratorState& s);
  void showPermissionMissingLocked(Permission permission);
  // Shows the wait as one opened for the current run, which the run's end closes.
  void openRunPermissionWaitLocked(Permission permission);
  void clearPermissionWaitLocked(Permission permission);
  void clearShellReports();

  void runThreadMain(RunContext& run);
  // Waits until every earlier run thread has ended and joins them; false when the run was
  // stopped first or they did not end within the limit.
  bool awaitEarlierRunThreads(const RunContext& run);
  // The run's failure when an earlier run thread is still held after the limit.
  void earlierRunStillEndingExit(RunContext& run);

  // The operations of RunContext.
  bool updateRun(const RunContext& run, const Change& change, bool whileActive = false);
  bool publishObservation(const RunContext& run, Observation observation, bool whileActive = false);
  bool postAssistantReport(const RunContext& run, std::string_view title, std::string_view text);
  bool appendMemoryEntry(const RunContext& run, MemoryEntry entry);
  bool recordCommandTimingSample(const RunContext& run);
  bool endRun(RunContext& run);
  std::string awaitUserResponse(RunContext& run, std::string_view promptText);
  bool permissionWaitChange(const RunContext& run, Permission permission, bool missing);
  void abandonAccessibilityWait(const RunContext& run);

  Executor& executor_;
  ScreenshotSession& session_;
  platform::AccessibilityTrust& trust_;
  PermissionPrompts* prompts_;
  OrchestratorObserver* observer_;
  std::unique_ptr<RunMemoryLog> ownMemoryLog_;
  RunMemoryLog& memoryLog_;
  const Clock& clock_;
  Sleeper& sleeper_;
  StepTimingRecord timing_;
  const RunBody runBody_;
  const Logger log_;

  // Serialises the starts and stops for their work outside the monitor lock (the session reset),
  // so a stop's reset can never land on a run started after it.
  std::mutex startStopMutex_;
  mutable std::mutex mutex_;
  std::condition_variable_any replyChanged_;
  OrchestratorState state_;
  bool running_ = false;
  bool destroying_ = false;
  uint64_t generation_ = 0;
  std::stop_source stopSource_;
  const Duration earlierRunEndLimit_;
  // Run threads not joined yet, and how many of them have not ended their work. A thread's last
  // act is to count itself out (and notify), so one that is counted out joins at once.
  std::vector<std::jthread> runThreads_;
  std::size_t liveRunThreads_ = 0;
  std::condition_variable_any runThreadEnded_;
  // Permission waits opened for the current run, by the run itself or through its ticket; the
  // run's end (a stop among them) closes them, so a wait cannot leave its flag standing into the
  // next run.
  bool runOpenedScreenRecordingWait_ = false;
  bool runOpenedAccessibilityWait_ = false;
  std::shared_ptr<ReplyWaiter> pendingReply_;
  uint64_t replyCounter_ = 0;
  AnswerSubmittedCallback onUserAnswerSubmitted_;
  std::function<void()> onScreenshotPermissionFailure_;
  std::deque<Event> events_;
  bool delivering_ = false;
};

}  // namespace kestrune
