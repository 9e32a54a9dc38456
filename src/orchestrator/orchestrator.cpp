/*
 * Runs one command at a time on a thread of its own and publishes its progress as state snapshots,
 * observations and assistant reports to one observer. All shared state sits under mutex_: each
 * write goes through changeLocked, which queues a copy of the state, and deliverEvents hands
 * queued events to the observer outside the lock, one delivering thread at a time. Each run
 * carries a generation and a stop token; its RunContext writes only while it is current or active,
 * so a stopped or replaced run can no longer change what is shown. startRun and stopRun are
 * serialised by startStopMutex_, a new run thread first waits for the earlier ones, and
 * stopAndJoinUntil shuts everything down. The run can ask the user a question and block until a
 * reply, a stop or a cancel, and can open permission waits that end with it.
 */
#include "orchestrator/orchestrator.h"

#include <cassert>
#include <exception>
#include <type_traits>
#include <utility>

#include "foundation/text.h"
#include "orchestrator/accessibility_wait.h"
#include "orchestrator/orchestrator_texts.h"
#include "orchestrator/turn_status.h"

namespace kestrune {
namespace {

namespace T = OrchestratorTexts;

// Only fills in a missing clock, so the timing recorder measures with the orchestrator's clock
// unless the caller gave one explicitly.
StepTimingRecord::Sources timingSourcesWithClock(StepTimingRecord::Sources sources, const Clock& clock) {
  if (sources.clock == nullptr) sources.clock = &clock;
  return sources;
}

}  // namespace

// ---- RunContext ---------------------------------------------------------------------------

bool RunContext::isCurrent() const {
  // Takes mutex_, so the answer may already be stale when the caller acts on it; the run-scoped
  // writes below repeat the check under the lock.
  std::lock_guard lock(orchestrator_.mutex_);
  return orchestrator_.isCurrentLocked(*this);
}

// Active is stricter than current: it also needs running_ set and no stop requested on this run's
// own token.
bool RunContext::isActive() const {
  std::lock_guard lock(orchestrator_.mutex_);
  return orchestrator_.isActiveLocked(*this);
}

// Applies the change only while the run is current; otherwise nothing is written or published and
// false comes back.
bool RunContext::update(const std::function<void(OrchestratorState&)>& change) {
  return orchestrator_.updateRun(*this, change);
}

bool RunContext::setPhase(RunPhase phase) {
  return update([phase](OrchestratorState& s) { s.phase = phase; });
}

bool RunContext::setStatusTitle(std::string_view title) {
  return update([title](OrchestratorState& s) { s.statusTitle = std::string(title); });
}

bool RunContext::setStatusDetailAfterTitle(std::string_view title, std::optional<std::string> detail) {
  return update([&](OrchestratorState& s) {
    s.statusTitle = std::string(title);
    s.statusDetail = std::move(detail);
  });
}

// The shown step is one past the iteration, so iteration 0 publishes step 1; phase, step, title
// and detail land in a single snapshot.
bool RunContext::beginDecisionTurn(std::string_view title, std::optional<std::string> detail) {
  const int64_t step = iteration + 1;
  return update([&](OrchestratorState& s) {
    s.phase = RunPhase::planning;
    s.stepNumber = step;
    s.statusTitle = std::string(title);
    s.statusDetail = std::move(detail);
  });
}

bool RunContext::enterAskingEyesPhase() { return setPhase(RunPhase::askingEyes); }

// Phase and error text change together, so no observer sees the error phase without its message.
bool RunContext::enterErrorPhase(std::string text) {
  return update([&](OrchestratorState& s) {
    s.phase = RunPhase::error;
    s.lastErrorMessage = std::move(text);
  });
}

bool RunContext::publishObservation(Observation observation) {
  return orchestrator_.publishObservation(*this, std::move(observation));
}

bool RunContext::postAssistantReport(std::string_view title, std::string_view text) {
  return orchestrator_.postAssistantReport(*this, title, text);
}

// These variants require the run to be active, not just current, so after a stop request they
// write nothing.
bool RunContext::updateWhileActive(const std::function<void(OrchestratorState&)>& change) {
  return orchestrator_.updateRun(*this, change, true);
}

bool RunContext::publishObservationWhileActive(Observation observation) {
  return orchestrator_.publishObservation(*this, std::move(observation), true);
}

const Clock& RunContext::clock() const { return orchestrator_.clock_; }

bool RunContext::appendMemoryEntry(MemoryEntry entry) { return orchestrator_.appendMemoryEntry(*this, std::move(entry)); }

std::vector<std::string> RunContext::requestMemoryTexts() const { return orchestrator_.memoryLog_.requestMemoryTexts(); }

bool RunContext::recordCommandTimingSample() { return orchestrator_.recordCommandTimingSample(*this); }

bool RunContext::endRun() { return orchestrator_.endRun(*this); }

std::string RunContext::awaitUserResponse(std::string_view promptText) {
  return orchestrator_.awaitUserResponse(*this, promptText);
}

// Binds the generic wait to this run: showMissing and clearWait open and lower a run-owned wait
// through permissionWaitChange, which does nothing once the run is inactive, and abandonWait drops
// the published flag without a granted status.
bool RunContext::waitForAccessibilityPermission() {
  Orchestrator& o = orchestrator_;
  const AccessibilityWaitSteps steps{
      .trust = o.trust_,
      .prompts = o.prompts_,
      .sleeper = o.sleeper_,
      .showMissing = [&] { o.permissionWaitChange(*this, Orchestrator::Permission::accessibility, true); },
      .clearWait = [&] { o.permissionWaitChange(*this, Orchestrator::Permission::accessibility, false); },
      .abandonWait = [&] { o.abandonAccessibilityWait(*this); },
  };
  // True only when the wait succeeded and no stop arrived, so a stop that lands just as permission
  // is granted still counts as failure.
  return kestrune::waitForAccessibilityPermission(steps, stop_) && !stop_.stop_requested();
}

// Both callbacks capture this, so the RunContext must outlive every use of them by the screenshot
// code.
ScreenshotPermissionCallbacks RunContext::screenshotPermissionCallbacks() {
  return ScreenshotPermissionCallbacks{
      .onPermissionMissing =
          [this](ScreenshotCaptureService::CaptureError::Kind) {
            orchestrator_.permissionWaitChange(*this, Orchestrator::Permission::screenRecording, true);
          },
      .onPermissionRestored =
          [this] { orchestrator_.permissionWaitChange(*this, Orchestrator::Permission::screenRecording, false); },
  };
}

// Returns the sleeper's result for a sleep that the run's stop token can cut short.
bool RunContext::sleep(Duration d) { return orchestrator_.sleeper_.sleep(d, stop_); }

// ---- Orchestrator -------------------------------------------------------------------------

Orchestrator::Orchestrator(Dependencies dependencies)
    : executor_(dependencies.executor),
      session_(dependencies.screenshotSession),
      trust_(dependencies.accessibilityTrust),
      prompts_(dependencies.permissionPrompts),
      observer_(dependencies.observer),
      ownMemoryLog_(dependencies.memoryLog == nullptr ? std::make_unique<RunMemoryLog>() : nullptr),
      memoryLog_(dependencies.memoryLog != nullptr ? *dependencies.memoryLog : *ownMemoryLog_),
      clock_(dependencies.clock != nullptr ? *dependencies.clock : Clock::system()),
      sleeper_(dependencies.sleeper != nullptr ? *dependencies.sleeper : Sleeper::real()),
      timing_(timingSourcesWithClock(dependencies.timingSources, clock_)),
      runBody_(std::move(dependencies.runBody)),
      log_(taskLoopLogger()),
      earlierRunEndLimit_(dependencies.earlierRunEndLimit) {}

// Waits for every run thread without a deadline; as the destructor is noexcept, any exception is
// logged instead of escaping.
Orchestrator::~Orchestrator() noexcept {
  try {
    (void)stopAndJoinUntil(std::nullopt);
  } catch (const std::exception& e) {
    log_.error(std::string("The run engine did not shut down cleanly: ") + e.what());
  } catch (...) {
    log_.error("The run engine did not shut down cleanly");
  }
}

// Turns the relative limit into an absolute steady-clock deadline.
bool Orchestrator::stopAndJoinFor(Duration limit) {
  return stopAndJoinUntil(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
}

// Stops the run, waits until every run thread has counted itself out, then joins them; false when
// the deadline passes first, leaving the threads in runThreads_ for a later call.
bool Orchestrator::stopAndJoinUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::stop_source source;
  {
    std::lock_guard lock(mutex_);
    for (const std::jthread& thread : runThreads_) {
      // A run thread waiting here would wait for its own count to drop, forever; terminating makes
      // that misuse loud.
      if (thread.get_id() == std::this_thread::get_id()) std::terminate();  // a run cannot end itself
    }
    // destroying_ is set once and makes startRun refuse from now on; a repeated call skips
    // straight to waiting.
    if (!destroying_) {
      destroying_ = true;
      running_ = false;
      resumePendingReplyLocked();
      // The run is over for everyone who follows the published flag (the window's Stop control).
      if (state_.isRunningPublished || state_.isWaitingForUserInput || state_.pendingReplyId != 0 ||
          runPermissionWaitOpenLocked()) {
        changeLocked([this](OrchestratorState& s) {
          closeRunPermissionWaitsLocked(s);
          s.pendingUserPromptText.reset();
          s.pendingReplyId = 0;
          s.isWaitingForUserInput = false;
          s.isRunningPublished = false;
        });
      }
    }
    // The source is copied under the lock and stopped outside it, so stop callbacks never run with
    // mutex_ held.
    source = stopSource_;
  }
  source.request_stop();
  deliverEvents();

  std::vector<std::jthread> threads;
  {
    std::unique_lock lock(mutex_);
    const auto allEnded = [this] { return liveRunThreads_ == 0; };
    // Without a deadline the wait is unbounded; with one, a timeout returns before any thread is
    // taken out.
    if (!deadline) {
      runThreadEnded_.wait(lock, allEnded);
    } else if (!runThreadEnded_.wait_until(lock, *deadline, allEnded)) {
      return false;
    }
    // Joining happens outside the lock because each run thread's last act is taking mutex_ to
    // count itself out.
    threads = std::move(runThreads_);
    runThreads_.clear();
  }
  for (std::jthread& thread : threads) thread.join();
  // Delivers what the ending runs queued after the first delivery.
  deliverEvents();
  return true;
}

bool Orchestrator::isActiveLocked(const RunContext& run) const {
  return isCurrentLocked(run) && running_ && !run.stop_.stop_requested();
}

// A ticket is checked by generation rather than by context: one from generation 4 fails once
// generation_ is 5; it also fails when the orchestrator's current stop source has been stopped.
bool Orchestrator::isActiveLocked(const RunTicket& run) const {
  return run.generation == generation_ && running_ && !run.stop.stop_requested() &&
         !stopSource_.stop_requested();
}

bool Orchestrator::isActive(const RunTicket& run) const {
  std::lock_guard lock(mutex_);
  return isActiveLocked(run);
}

// Returns a copy, so the caller keeps a consistent snapshot after the lock is released.
OrchestratorState Orchestrator::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool Orchestrator::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void Orchestrator::setOnUserAnswerSubmitted(AnswerSubmittedCallback callback) {
  std::lock_guard lock(mutex_);
  // One listener, set once: a second one would silently take the first one's place.
  assert(!callback || !onUserAnswerSubmitted_);
  onUserAnswerSubmitted_ = std::move(callback);
}

void Orchestrator::setOnScreenshotPermissionFailure(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  // Same single-listener rule as the answer callback.
  assert(!callback || !onScreenshotPermissionFailure_);
  onScreenshotPermissionFailure_ = std::move(callback);
}

// ---- publishing ---------------------------------------------------------------------------

void Orchestrator::changeLocked(const Change& change) {
  // The old title and detail are kept so the timing recorder can attribute the elapsed time to the
  // title being left.
  const std::string oldTitle = state_.statusTitle;
  const std::optional<std::string> oldDetail = state_.statusDetail;
  change(state_);
  // Only a title change is timed; a change of the detail alone is not noted.
  if (state_.statusTitle != oldTitle) {
    timing_.noteStatusTitle(oldTitle, state_.statusTitle, state_.stepNumber, oldDetail);
  }
  // Every change bumps the version, even one that altered nothing, so observers can order
  // snapshots.
  ++state_.version;
  // A copy of the whole state is queued; it reaches the observer only when deliverEvents runs.
  events_.emplace_back(state_);
}

void Orchestrator::deliverEvents() {
  std::unique_lock lock(mutex_);
  // A caller that returns here can return before its own events are delivered; the delivering
  // thread delivers them.
  if (delivering_) return;  // the delivering thread also takes what was just queued
  delivering_ = true;
  while (!events_.empty()) {
    Event event = std::move(events_.front());
    events_.pop_front();
    // The lock is dropped around each delivery so the observer can call back into the
    // orchestrator, for example submitUserResponse, without deadlocking; events queued meanwhile
    // are taken by this same loop.
    lock.unlock();
    deliver(event);
    lock.lock();
  }
  delivering_ = false;
}

// Routes each event by its type; any other alternative, such as a permission failure event, just
// runs its callback.
void Orchestrator::deliver(Event& event) {
  std::visit(
      [this](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, OrchestratorState>) {
          if (observer_ != nullptr) observer_->runStateChanged(e);
        } else if constexpr (std::is_same_v<E, Observation>) {
          if (observer_ != nullptr) observer_->observationPublished(e);
        } else if constexpr (std::is_same_v<E, AssistantReport>) {
          if (observer_ != nullptr) observer_->assistantReportPosted(e);
        } else {
          if (e.callback) e.callback();
        }
      },
      event);
}

// ---- run start and stop -------------------------------------------------------------------

bool Orchestrator::startRun(std::string command) {
  // Held until the new thread is counted, so a concurrent stopRun sees either no run or the whole
  // new one.
  std::unique_lock startStop(startStopMutex_);
  {
    std::lock_guard lock(mutex_);
    // Checked before the session reset so a refused start leaves the previous capture alone.
    if (running_ || destroying_) return false;
  }
  // What the previous run left behind is not this run's. The reset comes before the new ticket
  // exists, so nothing captured for the new run can be wiped by it; a previous run still ending
  // has been stopped and its captures end on its own stop token.
  session_.reset();
  {
    std::lock_guard lock(mutex_);
    // Only starts set running_, and they are serialised: nothing can have started meanwhile.
    if (running_ || destroying_) return false;
    // The reset clears the question in the same snapshot.
    resumePendingReplyLocked();
    // The command's section marker enters the memory log before the new generation exists.
    memoryLog_.commandSectionMarker(command);
    running_ = true;
    // Raising the generation makes every context and ticket of earlier runs no longer current.
    ++generation_;
    stopSource_ = std::stop_source();
    resetStateForNewRunLocked();

    // The new thread waits for the earlier ones before it touches anything; it cannot count
    // itself out before it is counted in, as that needs the lock held here.
    std::unique_ptr<RunContext> run(new RunContext(*this, generation_, stopSource_.get_token(), std::move(command)));
    // The thread's callable owns the context, so it lives exactly as long as the thread's work.
    runThreads_.emplace_back([this, run = std::move(run)] { runThreadMain(*run); });
    // Counted under the same lock as the thread's creation, so the new thread's wait, which needs
    // that lock, always sees itself counted.
    ++liveRunThreads_;
  }
  // Released before delivery so observer callbacks may start or stop a run.
  startStop.unlock();
  deliverEvents();
  return true;
}

// Runs even with no run going: it always publishes an idle snapshot and records a timing sample.
void Orchestrator::stopRun() {
  std::unique_lock startStop(startStopMutex_);
  std::stop_source source;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // The reset clears the question in the same snapshot: a window that saw a snapshot still
    // running but no longer asking would bring its glow back for a moment.
    resumePendingReplyLocked();
    resetStateAfterStopLocked();
    source = stopSource_;
  }
  // Stop callbacks of the run's waits run here, outside the lock.
  source.request_stop();
  // The session is reset only after the stop request, so captures still running end on their token
  // first.
  session_.reset();
  clearShellReports();
  startStop.unlock();
  deliverEvents();
}

// The new ticket carries the generation and token that run-scoped checks compare against.
void Orchestrator::resetStateForNewRunLocked() {
  changeLocked([this](OrchestratorState& s) {
    s.run = RunTicket{generation_, stopSource_.get_token()};
    s.endedAtTurnLimit = false;
    s.phase = RunPhase::initialLook;
    s.stepNumber = 0;
    s.lastErrorMessage.reset();
    s.statusTitle = std::string(T::runStartTitle);
    s.statusDetail = std::string(T::runStartDetail);
    s.isRunningPublished = true;
    s.pendingUserPromptText.reset();
    s.pendingReplyId = 0;
    s.pendingShellContext.clear();
    s.includePendingShellContextInNextDecisionContext = false;
    s.isWaitingForUserInput = false;
  });
  // Reset after the snapshot, so the change to the start title is noted in the old timing and the
  // new run's timing starts empty.
  timing_.reset();
}

// The step number is left as it was; the sample below therefore carries the last step and, since
// the detail was just cleared, no detail.
void Orchestrator::resetStateAfterStopLocked() {
  changeLocked([this](OrchestratorState& s) {
    closeRunPermissionWaitsLocked(s);
    s.phase = RunPhase::idle;
    s.statusTitle = std::string(T::runStopTitle);
    s.statusDetail.reset();
    s.isRunningPublished = false;
    s.pendingUserPromptText.reset();
    s.pendingReplyId = 0;
    s.pendingShellContext.clear();
    s.includePendingShellContextInNextDecisionContext = false;
    s.isWaitingForUserInput = false;
  });
  (void)timing_.recordSample(state_.stepNumber, state_.statusDetail);
}

bool Orchestrator::runPermissionWaitOpenLocked() const {
  return runOpenedScreenRecordingWait_ || runOpenedAccessibilityWait_;
}

// Lowers only the flags of waits the run opened itself; a wait shown through the unticketed
// methods stays published.
void Orchestrator::closeRunPermissionWaitsLocked(OrchestratorState& s) {
  if (std::exchange(runOpenedScreenRecordingWait_, false)) s.isWaitingForScreenshotPermission = false;
  if (std::exchange(runOpenedAccessibilityWait_, false)) s.isWaitingForAccessibilityPermission = false;
}

void Orchestrator::clearShellReports() { executor_.clearShellCommandReports(); }

void Orchestrator::runThreadMain(RunContext& run) {
  // False when the earlier threads did not end within earlierRunEndLimit_ or when this run was
  // stopped while waiting.
  if (awaitEarlierRunThreads(run)) {
    // Shell output the previous run made until it ended is not this run's. (The screenshot
    // session was reset by the start: a reset here would wipe a first screen captured meanwhile.)
    if (run.isCurrent()) clearShellReports();
    if (run.isActive() && runBody_) {
      try {
        runBody_(run);
      } catch (const std::exception& e) {
        log_.error(std::string("Run ended by an unexpected error: ") + e.what());
      } catch (...) {
        log_.error("Run ended by an unexpected error");
      }
    }
  } else if (!run.stopRequested()) {
    earlierRunStillEndingExit(run);
  }
  bool stillRunning = false;
  {
    std::lock_guard lock(mutex_);
    // A body that ended the run itself, or a stop, leaves running_ false, so the end below runs
    // once.
    stillRunning = isCurrentLocked(run) && running_;
  }
  if (stillRunning) {
    recordCommandTimingSample(run);
    endRun(run);
  }
  // Counting out is the thread's last step, under the lock, and wakes both stopAndJoinUntil and
  // newer run threads waiting for this one.
  std::lock_guard lock(mutex_);
  --liveRunThreads_;
  runThreadEnded_.notify_all();
}

bool Orchestrator::awaitEarlierRunThreads(const RunContext& run) {
  std::vector<std::jthread> earlier;
  {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(earlierRunEndLimit_);
    // Counted in itself, this thread is the only one left once every earlier one has ended.
    if (!runThreadEnded_.wait_until(lock, run.stop_, deadline, [this] { return liveRunThreads_ == 1; })) return false;
    const std::thread::id self = std::this_thread::get_id();
    // Earlier threads are moved out and joined outside the lock; past their count-out they only
    // release the lock and return.
    for (std::jthread& thread : runThreads_) {
      if (thread.get_id() != self) earlier.push_back(std::move(thread));
    }
    // Drops the moved-from entries, which are no longer joinable; this thread's own entry stays.
    std::erase_if(runThreads_, [](const std::jthread& thread) { return !thread.joinable(); });
  }
  for (std::jthread& thread : earlier) thread.join();
  return true;
}

// Logs the failure and publishes it both as a failure status and as an observation.
void Orchestrator::earlierRunStillEndingExit(RunContext& run) {
  log_.error(std::string(T::earlierRunStillEndingError));
  turn_status::publishFailure(run, T::earlierRunStillEndingError);
  turn_status::publishObservation(run, T::earlierRunStillEndingError);
}

// ---- run-scoped writes --------------------------------------------------------------------

bool Orchestrator::updateRun(const RunContext& run, const Change& change, bool whileActive) {
  {
    std::lock_guard lock(mutex_);
    // whileActive picks the stricter check; plain writes need the run to be current only.
    if (whileActive ? !isActiveLocked(run) : !isCurrentLocked(run)) return false;
    changeLocked(change);
  }
  deliverEvents();
  return true;
}

bool Orchestrator::publishObservation(const RunContext& run, Observation observation, bool whileActive) {
  {
    std::lock_guard lock(mutex_);
    if (whileActive ? !isActiveLocked(run) : !isCurrentLocked(run)) return false;
    // The observation is copied into the state first and only then moved into its own event, so
    // the snapshot is queued ahead of the observation.
    changeLocked([&](OrchestratorState& s) { s.lastObservation = observation; });
    events_.emplace_back(std::move(observation));
  }
  deliverEvents();
  return true;
}

bool Orchestrator::postAssistantReport(const RunContext& run, std::string_view title, std::string_view text) {
  // Title and text are trimmed; a report with either empty after trimming is refused before the
  // lock is taken.
  AssistantReport report{text::trimWhitespaceAndNewlines(title), text::trimWhitespaceAndNewlines(text), clock_.now()};
  if (report.title.empty() || report.text.empty()) return false;
  {
    std::lock_guard lock(mutex_);
    if (!isActiveLocked(run)) return false;
    events_.emplace_back(std::move(report));
  }
  deliverEvents();
  return true;
}

bool Orchestrator::appendMemoryEntry(const RunContext& run, MemoryEntry entry) {
  std::lock_guard lock(mutex_);
  // Needs the run to be current only, so a batch that finishes after a stop request can still
  // record its entry.
  if (!isCurrentLocked(run)) return false;
  memoryLog_.append(std::move(entry));
  return true;
}

bool Orchestrator::recordCommandTimingSample(const RunContext& run) {
  std::lock_guard lock(mutex_);
  if (!isCurrentLocked(run)) return false;
  (void)timing_.recordSample(state_.stepNumber, state_.statusDetail);
  return true;
}

bool Orchestrator::endRun(RunContext& run) {
  std::stop_source source;
  {
    std::lock_guard lock(mutex_);
    // finished_ makes a second call return false and publish nothing.
    if (!isCurrentLocked(run) || run.finished_) return false;
    run.finished_ = true;
    running_ = false;
    source = stopSource_;
    // A wait opened through the run's ticket is no longer lowered by the work that opened it:
    // that work ends with the ticket.
    if (state_.isRunningPublished || runPermissionWaitOpenLocked()) {
      changeLocked([this](OrchestratorState& s) {
        closeRunPermissionWaitsLocked(s);
        s.isRunningPublished = false;
      });
    }
  }
  // The ticket ends before anybody hears of the end: work started for the run ends with it.
  source.request_stop();
  deliverEvents();
  return true;
}

// ---- the reply wait -----------------------------------------------------------------------

void Orchestrator::resumeLocked(const std::shared_ptr<ReplyWaiter>& waiter, std::string value) {
  // Only the one who took the waiter out of pendingReply_ resumes it; a second resumption would
  // be a broken invariant, not a race to tolerate.
  if (waiter->resumed) std::terminate();
  waiter->resumed = true;
  waiter->value = std::move(value);
  // Wakes the waiting awaitUserResponse, whose predicate checks resumed.
  replyChanged_.notify_all();
}

void Orchestrator::resumePendingReplyLocked() {
  // An empty value tells the waiting run that its question was cancelled.
  if (std::shared_ptr<ReplyWaiter> waiter = std::exchange(pendingReply_, nullptr)) resumeLocked(waiter, "");
}

std::string Orchestrator::awaitUserResponse(RunContext& run, std::string_view promptText) {
  // Returns the trimmed reply, or empty when the run is inactive, stopped or the question is
  // cancelled.
  const std::string question = text::trimWhitespaceAndNewlines(promptText);
  std::unique_lock lock(mutex_);
  if (!isActiveLocked(run)) return {};
  // A single loop never finds a wait stored; should one be, it is answered rather than lost.
  if (std::shared_ptr<ReplyWaiter> older = std::exchange(pendingReply_, nullptr)) resumeLocked(older, "");
  auto waiter = std::make_shared<ReplyWaiter>();
  // Ids start at 1, so a pendingReplyId of 0 always means no question is open.
  waiter->id = ++replyCounter_;
  // Storing the wait and publishing the question happen together: a reply or a stop that
  // follows the question always finds the wait.
  pendingReply_ = waiter;
  changeLocked([&](OrchestratorState& s) {
    s.pendingUserPromptText = question;
    s.pendingReplyId = waiter->id;
    s.isWaitingForUserInput = true;
    s.phase = RunPhase::waitingForUser;
    s.statusTitle = std::string(T::userQuestionTitle);
    s.statusDetail = question;
  });
  // The question is delivered without the lock so the observer can answer from inside its
  // callback.
  lock.unlock();
  deliverEvents();
  lock.lock();

  const std::stop_token stop = run.stop_;
  for (;;) {
    // Wakes on resumption, an answer not yet taken, or a stop on the run's token.
    replyChanged_.wait(lock, stop, [&] { return waiter->resumed || (waiter->answer && !waiter->answerTaken); });
    if (waiter->resumed) return waiter->value;
    if (waiter->answer && !waiter->answerTaken) {
      // Accepted: the window's after-answer work runs first; a stop meanwhile cancels the reply.
      waiter->answerTaken = true;
      // The callback is copied under the lock and called without it, with the run's stop token.
      const AnswerSubmittedCallback callback = onUserAnswerSubmitted_;
      lock.unlock();
      deliverEvents();
      if (callback) callback(stop);
      lock.lock();
      // Still stored means nobody cancelled during the callback; a stop or shutdown meanwhile took
      // the waiter and resumed it with an empty value.
      if (pendingReply_ == waiter) {
        pendingReply_.reset();
        resumeLocked(waiter, *waiter->answer);
        // The accepted status is shown only while the run is still active.
        if (isActiveLocked(run)) {
          changeLocked([](OrchestratorState& s) {
            s.phase = RunPhase::planning;
            s.statusTitle = std::string(T::replyAcceptedTitle);
            s.statusDetail = std::string(T::replyAcceptedDetail);
          });
        }
        std::string reply = waiter->value;
        lock.unlock();
        deliverEvents();
        return reply;
      }
      continue;  // cancelled while the callback ran: resumed with ""
    }
    // Stopped, and nobody has cancelled the wait yet: cancel it here.
    if (pendingReply_ == waiter) {
      pendingReply_.reset();
      resumeLocked(waiter, "");
      // Current rather than active: the stop has already made the run inactive, but its question
      // must still be lowered.
      if (isCurrentLocked(run)) {
        changeLocked([](OrchestratorState& s) {
          s.pendingUserPromptText.reset();
          s.pendingReplyId = 0;
          s.isWaitingForUserInput = false;
        });
      }
      lock.unlock();
      deliverEvents();
      return {};
    }
    if (!waiter->resumed) return {};  // not stored and not resumed cannot happen; never hang on it
  }
}

// Refuses a blank reply, an id other than the open question's, and a second answer to the same
// question; with question 3 open, a reply for id 2 returns false.
bool Orchestrator::submitUserResponse(std::string_view reply, uint64_t replyId) {
  std::string trimmed = text::trimWhitespaceAndNewlines(reply);
  if (trimmed.empty()) return false;
  {
    std::lock_guard lock(mutex_);
    if (!pendingReply_ || pendingReply_->id != replyId || pendingReply_->answer) return false;
    pendingReply_->answer = std::move(trimmed);
    // The question is lowered at once, while the phase stays waitingForUser until the run accepts
    // the answer.
    changeLocked([](OrchestratorState& s) {
      s.isWaitingForUserInput = false;
      s.pendingUserPromptText.reset();
      s.pendingReplyId = 0;
    });
    replyChanged_.notify_all();
  }
  deliverEvents();
  return true;
}

// ---- permission waits ---------------------------------------------------------------------

void Orchestrator::showPermissionMissingLocked(Permission permission) {
  changeLocked([permission](OrchestratorState& s) {
    if (permission == Permission::screenRecording) {
      s.isWaitingForScreenshotPermission = true;
    } else {
      s.isWaitingForAccessibilityPermission = true;
    }
    s.phase = RunPhase::waitingForPermission;
    if (permission == Permission::screenRecording) {
      s.statusTitle = std::string(T::screenRecordingMissingTitle);
      s.statusDetail = std::string(T::screenRecordingMissingDetail);
    } else {
      s.statusTitle = std::string(T::accessibilityMissingTitle);
      s.statusDetail = std::string(T::accessibilityMissingDetail);
    }
  });
  // Queued for either permission whenever a failure listener is set, after the snapshot that shows
  // the missing permission.
  if (onScreenshotPermissionFailure_) events_.emplace_back(PermissionFailureEvent{onScreenshotPermissionFailure_});
}

// Marks the wait as opened by the run, so endRun and the stops lower it.
void Orchestrator::openRunPermissionWaitLocked(Permission permission) {
  (permission == Permission::screenRecording ? runOpenedScreenRecordingWait_ : runOpenedAccessibilityWait_) = true;
  showPermissionMissingLocked(permission);
}

// Lowering also moves the phase to executing with the granted status, whatever phase was shown
// before.
void Orchestrator::clearPermissionWaitLocked(Permission permission) {
  (permission == Permission::screenRecording ? runOpenedScreenRecordingWait_ : runOpenedAccessibilityWait_) = false;
  changeLocked([permission](OrchestratorState& s) {
    if (permission == Permission::screenRecording) {
      s.isWaitingForScreenshotPermission = false;
      s.statusTitle = std::string(T::screenRecordingGrantedTitle);
    } else {
      s.isWaitingForAccessibilityPermission = false;
      s.statusTitle = std::string(T::accessibilityGrantedTitle);
    }
    s.phase = RunPhase::executing;
    s.statusDetail = std::string(T::permissionGrantedDetail);
  });
}

// The unticketed show and clear check no run and do not mark the wait as run-owned, so the end of
// a run does not lower it.
void Orchestrator::showScreenRecordingPermissionMissing() {
  {
    std::lock_guard lock(mutex_);
    showPermissionMissingLocked(Permission::screenRecording);
  }
  deliverEvents();
}

void Orchestrator::clearScreenRecordingPermissionWait() {
  {
    std::lock_guard lock(mutex_);
    clearPermissionWaitLocked(Permission::screenRecording);
  }
  deliverEvents();
}

void Orchestrator::showAccessibilityPermissionMissing() {
  {
    std::lock_guard lock(mutex_);
    showPermissionMissingLocked(Permission::accessibility);
  }
  deliverEvents();
}

void Orchestrator::clearAccessibilityPermissionWait() {
  {
    std::lock_guard lock(mutex_);
    clearPermissionWaitLocked(Permission::accessibility);
  }
  deliverEvents();
}

// The ticketed form acts only while the ticket's run is active and marks the wait as run-owned.
bool Orchestrator::showScreenRecordingPermissionMissing(const RunTicket& run) {
  {
    std::lock_guard lock(mutex_);
    if (!isActiveLocked(run)) return false;
    openRunPermissionWaitLocked(Permission::screenRecording);
  }
  deliverEvents();
  return true;
}

bool Orchestrator::clearScreenRecordingPermissionWait(const RunTicket& run) {
  {
    std::lock_guard lock(mutex_);
    if (!isActiveLocked(run)) return false;
    clearPermissionWaitLocked(Permission::screenRecording);
  }
  deliverEvents();
  return true;
}

bool Orchestrator::permissionWaitChange(const RunContext& run, Permission permission, bool missing) {
  {
    std::lock_guard lock(mutex_);
    if (!isActiveLocked(run)) return false;
    if (missing) {
      openRunPermissionWaitLocked(permission);
    } else {
      clearPermissionWaitLocked(permission);
    }
  }
  deliverEvents();
  return true;
}

// Lowers only the accessibility flag, leaving phase and title unchanged, and only while the run is
// current and the flag is set.
void Orchestrator::abandonAccessibilityWait(const RunContext& run) {
  {
    std::lock_guard lock(mutex_);
    if (!isCurrentLocked(run) || !state_.isWaitingForAccessibilityPermission) return;
    runOpenedAccessibilityWait_ = false;
    changeLocked([](OrchestratorState& s) { s.isWaitingForAccessibilityPermission = false; });
  }
  deliverEvents();
}

}  // namespace kestrune
