// kestrune-run "COMMAND"
//
// Runs one command through the whole run engine on the real desktop, without the window: the
// X11 and AT-SPI platform, the system executor, the screenshot session, the backend gateway
// (settings from the environment as for the application: KESTRUNE_BACKEND_URL, KESTRUNE_API_KEY)
// and the orchestrator with its decision loop.
//
// Standard output, one line per event, newlines inside a text written as spaces:
//   phase: NAME                        each change of the published phase
//   observation: TEXT                  each published observation
//   report: TITLE: TEXT                each assistant report
//   question: TEXT                     a question of the run; the next line of standard input
//                                      is the reply
// The lines are written by a thread of their own: a standard output that nobody reads holds
// that thread alone, never the run nor the handling of signals.
// SIGINT or SIGTERM stops the run (as the Stop button does); the stop ends every wait at once. A
// signal is taken from the first moment on, also when the shell left SIGINT ignored (a background
// job of a script); one that comes before the run has started keeps it from starting. A signal
// that comes once the run was asked to stop (or has ended) ends the program at once, without
// waiting for the run's thread or for output nobody reads.
// Once the run has ended, its thread is given a bound to come back (a call that does not see Stop
// can hold it); past it, one line says so and the program exits without it.
// Exit status: 0 when the run ended done; 3 when it ended because it reached the turn limit;
// 1 otherwise, with the reason on standard error ("stopped", or the run's error text, followed by
// the underlying error the run logged, which the window never shows; or the one line of an exit
// that did not wait for the run's thread); 2 for a wrong command line.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/diagnostics.h"
#include "foundation/system_log.h"
#include "foundation/text.h"
#include "orchestrator/decision_loop.h"
#include "orchestrator/desktop_run_engine.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/step_services.h"
#include "orchestrator/target_activation.h"
#include "platform/desktop.h"
#include "platform/initialize.h"
#include "platform/screen_capture.h"

namespace {

using namespace kestrune;

std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Prints what the run publishes and keeps what the main loop needs: the open question and
// whether the run has ended. The lines are chosen where the run's events are delivered (on
// whichever thread delivers them) and written, in that order, by a thread of their own, so
// that a standard output nobody reads holds no other thread. A question counts as open for
// the main loop once its line is out, so it is answered only after it was asked. Each change
// wakes the main loop, so the end of a stopped run is seen at once.
class Printer final : public OrchestratorObserver {
 public:
  Printer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), writer_([this] { writeLines(); }) {}
  // Only once every line is out (waitUntilWritten): a writer held for good is never joined.
  ~Printer() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    queued_.notify_all();
    writer_.join();
    if (wake_ >= 0) ::close(wake_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  void runStateChanged(const OrchestratorState& state) override {
    {
      std::lock_guard lock(mutex_);
      if (printedPhase_ != state.phase) {
        printedPhase_ = state.phase;
        lines_.push_back({"phase: " + std::string(rawValue(state.phase)), 0});
      }
      if (state.pendingReplyId != 0 && state.pendingReplyId != askedId_ && state.pendingUserPromptText) {
        askedId_ = state.pendingReplyId;
        lines_.push_back({"question: " + oneLine(*state.pendingUserPromptText), state.pendingReplyId});
      }
      pendingReplyId_ = state.pendingReplyId;
      if (state.pendingReplyId == 0) question_.reset();
      if (state.isRunningPublished) started_ = true;
      last_ = state;
    }
    queued_.notify_all();
    wake();
  }
  void observationPublished(const Observation& observation) override {
    add("observation: " + oneLine(observation.text));
  }
  void assistantReportPosted(const AssistantReport& report) override {
    add("report: " + oneLine(report.title) + ": " + oneLine(report.text));
  }

  std::optional<uint64_t> openQuestion() {
    std::lock_guard lock(mutex_);
    return question_;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return started_ && last_ && !last_->isRunningPublished;
  }
  std::optional<OrchestratorState> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Blocks until every line given so far is out (or standard output failed).
  void waitUntilWritten() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return lines_.empty() && !writing_; });
  }

  // Readable after a change; takeWake() empties it.
  int wakeDescriptor() const { return wake_; }
  void takeWake() {
    uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
  }

 private:
  struct Line {
    std::string text;
    uint64_t question = 0;  // the question this line asks, open once it is out
  };

  void add(std::string text) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back({std::move(text), 0});
    }
    queued_.notify_all();
  }
  void wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  void writeLines() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return !lines_.empty() || closing_; });
      if (lines_.empty()) return;
      Line line = std::move(lines_.front());
      lines_.pop_front();
      writing_ = true;
      lock.unlock();
      line.text += '\n';
      writeBytesToDescriptor(STDOUT_FILENO, line.text);
      lock.lock();
      writing_ = false;
      // Still the open question unless the run moved on while its line was being written.
      const bool asked = line.question != 0 && line.question == pendingReplyId_;
      if (asked) question_ = line.question;
      if (lines_.empty()) written_.notify_all();
      if (asked) wake();
    }
  }

  const int wake_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable written_;
  std::deque<Line> lines_;
  bool writing_ = false;
  bool closing_ = false;
  std::optional<OrchestratorState> last_;
  std::optional<RunPhase> printedPhase_;
  uint64_t askedId_ = 0;
  uint64_t pendingReplyId_ = 0;
  std::optional<uint64_t> question_;
  bool started_ = false;
  std::thread writer_;  // last: it starts once everything it uses is there
};

// Passes every entry on to the system log and keeps the last error, which says what went wrong
// behind the run's one user-facing failure sentence.
class LastErrorSink final : public SystemLogSink {
 public:
  void write(LogLevel level, std::string_view category, std::string_view message) override {
    syslog_.write(level, category, message);
    if (level != LogLevel::error && level != LogLevel::fault) return;
    std::lock_guard lock(mutex_);
    last_ = std::string(message);
  }
  std::optional<std::string> last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  SyslogSink syslog_;
  std::mutex mutex_;
  std::optional<std::string> last_;
};

constexpr int kExitDone = 0;
constexpr int kExitNotDone = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTurnLimit = 3;

int usage() {
  std::fputs("usage: kestrune-run \"COMMAND\"\n", stderr);
  return kExitUsage;
}

// Ends the program at once, with one line that says why: the run's thread (or the output) is
// still held and nothing is left to do in order. No stream is touched: a thread may be blocked
// in one while it holds that stream's lock. The line goes out in one write, so a diagnostic line
// of another thread cannot land inside it.
[[noreturn]] void exitWithoutTheRun(std::string_view reason) {
  writeToStandardError("kestrune-run: " + std::string(reason) +
                       "; the program exits without waiting for the run's thread");
  ::_exit(kExitNotDone);
}

// Takes SIGINT and SIGTERM on a thread of its own, which nothing else holds: not output nobody
// reads, not the start of the desktop (an X server that does not answer), not a wait for the
// run's thread. The first signal stops the run, or keeps it from starting when it comes before
// the start; the next one, or any signal once the run was asked to stop or has ended, ends the
// program at once.
class StopSignals {
 public:
  // `signals` is a signalfd of the two signals, which every thread keeps blocked.
  explicit StopSignals(int signals)
      : signals_(signals), quit_(::eventfd(0, EFD_CLOEXEC)) {
    if (quit_ < 0) throw std::runtime_error("eventfd failed");
    thread_ = std::thread([this] { takeSignals(); });
  }
  ~StopSignals() {
    const uint64_t one = 1;
    (void)!::write(quit_, &one, sizeof one);
    thread_.join();
    ::close(quit_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Starts the run unless a signal came first; from then on a signal stops it. Returns whether
  // it started, and sets `stopped` when a signal kept it from starting.
  bool start(Orchestrator& orchestrator, const std::string& command, bool& stopped) {
    std::lock_guard lock(mutex_);
    stopped = stopRequested_;
    if (stopped || !orchestrator.startRun(command)) return false;
    orchestrator_ = &orchestrator;
    ran_ = true;
    return true;
  }
  // The main loop's own stop (nobody is left to answer a question): as a first signal. The
  // stop's change reaches the main loop through the printer.
  void stop() {
    std::lock_guard lock(mutex_);
    stopLocked();
  }
  // The run has ended (or never started): a signal from now on ends the program at once, and
  // none reaches the orchestrator any more, which may then go.
  void runEnded() {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    orchestrator_ = nullptr;
  }

 private:
  void takeSignals() {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {quit_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
      signalfd_siginfo info{};
      while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) take();
    }
  }
  void take() {
    std::lock_guard lock(mutex_);
    if (stopRequested_) {
      exitWithoutTheRun(ran_ ? "interrupted while the run was ending" : "interrupted before the run started");
    }
    stopLocked();
  }
  // The stop only records the change for the printer: nothing here waits for output.
  void stopLocked() {
    stopRequested_ = true;
    if (orchestrator_ != nullptr) orchestrator_->stopRun();
  }

  const int signals_;
  const int quit_;
  std::mutex mutex_;
  bool stopRequested_ = false;
  bool ran_ = false;
  Orchestrator* orchestrator_ = nullptr;
  std::thread thread_;
};

// SIGINT and SIGTERM are read from a signalfd by a thread of their own; every thread blocks them,
// from the first moment on, so one that comes before that thread runs waits until it is read.
// Blocked first, then given their default handling: a shell starts a background job with SIGINT
// ignored, and an ignored signal need not stay pending (a default one does, while blocked);
// blocking first leaves no moment in which the signal would end the program at once.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  struct sigaction defaultHandling {};
  defaultHandling.sa_handler = SIG_DFL;
  sigemptyset(&defaultHandling.sa_mask);
  sigaction(SIGINT, &defaultHandling, nullptr);
  sigaction(SIGTERM, &defaultHandling, nullptr);
  return stopSignals;
}

// The same before any static constructor of the program and its libraries runs (they take a
// noticeable time before main is reached).
void blockStopSignalsBeforeMain(int, char**, char**) { (void)blockStopSignals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*const earlyStopSignals)(int, char**, char**) =
    &blockStopSignalsBeforeMain;

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stopSignals = blockStopSignals();

  platform::initialize();
  if (argc != 2 || text::isBlank(argv[1])) return usage();
  const std::string command = argv[1];
  // Also reads a signal that came before it was opened (a blocked one stays pending).
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    std::perror("kestrune-run: signalfd");
    return kExitNotDone;
  }
  struct CloseOnReturn {
    int fd;
    ~CloseOnReturn() { ::close(fd); }
  } closeSignals{signals};
  // Taken from here on, while the desktop is still being set up.
  StopSignals stops(signals);

  LastErrorSink logSink;
  Logger::setSink(&logSink);

  // The platform.
  std::unique_ptr<platform::Desktop> desktop = platform::create();
  platform::Accessibility* ax = desktop->accessibility.get();

  // Execution, observation and the run engine's services over this desktop.
  DesktopRunEngine engine(*desktop);
  Printer printer;
  auto orchestrator = std::make_unique<Orchestrator>(Orchestrator::Dependencies{
      .executor = engine.executor,
      .screenshotSession = engine.session,
      .accessibilityTrust = *ax,
      .observer = &printer,
      .runBody = decisionLoopBody(engine.loopServices),
  });

  bool stoppedBeforeStart = false;
  if (!stops.start(*orchestrator, command, stoppedBeforeStart)) {
    stops.runEnded();
    orchestrator.reset();
    Logger::setSink(nullptr);
    std::fputs(stoppedBeforeStart ? "kestrune-run: stopped\n" : "kestrune-run: the run did not start\n", stderr);
    return kExitNotDone;
  }

  // The main thread: the replies and the end of the run.
  std::string pendingInput;
  bool inputClosed = false;
  // The question last answered: it stays open here until the run's change reaches the printer,
  // which may come a moment later from the run's thread, and meanwhile it is not asked again.
  uint64_t answeredId = 0;
  while (!printer.ended()) {
    const std::optional<uint64_t> question = printer.openQuestion();
    const bool asking = question && *question != answeredId && !inputClosed;
    // Woken only by a change of the run's state (a stop's among them) or input while a question
    // is open.
    pollfd fds[2] = {{printer.wakeDescriptor(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, asking ? 2 : 1, -1);
    if ((fds[0].revents & POLLIN) != 0) printer.takeWake();
    if (asking && fds[1].revents != 0) {
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        inputClosed = true;
      } else {
        pendingInput.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t end = pendingInput.find('\n');
      if (inputClosed && text::isBlank(pendingInput)) {
        // Nobody is left to answer: the run is stopped rather than left waiting.
        std::fputs("kestrune-run: standard input ended before the question was answered\n", stderr);
        stops.stop();
      } else if (end != std::string::npos || inputClosed) {
        const std::string reply = pendingInput.substr(0, end);
        pendingInput.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        if (orchestrator->submitUserResponse(reply, *question)) answeredId = *question;
      }
    }
  }

  const std::optional<OrchestratorState> last = printer.last();
  // The run has ended for everyone, but its thread may still be held where Stop does not reach:
  // it gets the bound, and a signal meanwhile ends the program at once.
  stops.runEnded();
  const auto joinDeadline = std::chrono::steady_clock::now() + stoppedRunEndLimit;
  while (!orchestrator->stopAndJoinFor(std::chrono::milliseconds(20))) {
    if (std::chrono::steady_clock::now() >= joinDeadline) {
      exitWithoutTheRun("the run's thread did not end within " + std::to_string(stoppedRunEndLimit.count()) +
                        " ms of the run's end");
    }
  }
  orchestrator.reset();
  // Every line of the run is out before the program says how it ended (a signal meanwhile ends
  // it at once).
  printer.waitUntilWritten();

  Logger::setSink(nullptr);
  if (last && last->phase == RunPhase::done) {
    if (!last->endedAtTurnLimit) return kExitDone;
    std::fputs("kestrune-run: the run reached its turn limit before the task was finished\n", stderr);
    return kExitTurnLimit;
  }
  std::string lines = "kestrune-run: stopped\n";
  if (last && last->phase == RunPhase::error) {
    lines = "kestrune-run: " + oneLine(last->lastErrorMessage.value_or("error")) + "\n";
    if (const auto detail = logSink.last()) lines += "kestrune-run: error: " + oneLine(*detail) + "\n";
  }
  std::fputs(lines.c_str(), stderr);
  return kExitNotDone;
}
