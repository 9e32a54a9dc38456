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
// SIGINT or SIGTERM stops the run (as the Stop button does); the stop ends every wait at once. A
// signal is taken from the first moment on, also when the shell left SIGINT ignored (a background
// job of a script). A signal that comes once the run was asked to stop ends the program at once,
// without waiting for the run's thread (also one held writing to a standard output nobody reads).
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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

void printLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints what the run publishes and keeps what the main loop needs: the open question and
// whether the run has ended. Each change of the state wakes the main loop, so the end of a
// stopped run is seen at once rather than at the loop's next turn.
class Printer final : public OrchestratorObserver {
 public:
  Printer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Printer() override {
    if (wake_ >= 0) ::close(wake_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // The lines are chosen under the lock but printed outside it: with nobody reading standard
  // output, printing can hold this thread for good, and the main loop, which reads the state
  // kept here, must still take a Ctrl+C. The main loop learns the new state once its lines are
  // out, so a question is answered only after it was asked.
  void runStateChanged(const OrchestratorState& state) override {
    const WakeOnReturn wake{wake_};
    std::vector<std::string> lines;
    bool asked = false;
    {
      std::lock_guard lock(mutex_);
      if (printedPhase_ != state.phase) {
        printedPhase_ = state.phase;
        lines.push_back("phase: " + std::string(rawValue(state.phase)));
      }
      if (state.pendingReplyId != 0 && state.pendingReplyId != askedId_ && state.pendingUserPromptText) {
        askedId_ = state.pendingReplyId;
        asked = true;
        lines.push_back("question: " + oneLine(*state.pendingUserPromptText));
      }
    }
    for (const std::string& line : lines) printLine(line);
    std::lock_guard lock(mutex_);
    if (asked) question_ = state.pendingReplyId;
    if (state.pendingReplyId == 0) question_.reset();
    if (state.isRunningPublished) started_ = true;
    last_ = state;
  }
  void observationPublished(const Observation& observation) override {
    printLine("observation: " + oneLine(observation.text));
  }
  void assistantReportPosted(const AssistantReport& report) override {
    printLine("report: " + oneLine(report.title) + ": " + oneLine(report.text));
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

  // Readable after a change of the state; takeWake() empties it.
  int wakeDescriptor() const { return wake_; }
  void takeWake() {
    uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
  }

 private:
  struct WakeOnReturn {
    int fd;
    ~WakeOnReturn() {
      const uint64_t one = 1;
      if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    }
  };

  const int wake_;
  std::mutex mutex_;
  std::optional<OrchestratorState> last_;
  std::optional<RunPhase> printedPhase_;
  uint64_t askedId_ = 0;
  std::optional<uint64_t> question_;
  bool started_ = false;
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

constexpr std::string_view kExitsWithoutTheRun = "; the program exits without waiting for the run's thread\n";
constexpr std::string_view kInterruptedWhileEnding = "interrupted while the run was ending";

// Ends the program at once, with one line that says why: the run's thread is still held and
// nothing is left to do in order. No stream is touched: the run's thread may be blocked writing
// to a full standard output while it holds that stream's lock, and every line it finished is
// flushed already.
[[noreturn]] void exitWithoutTheRun(const std::string& reason) {
  writeBytesToStandardError("kestrune-run: " + reason + std::string(kExitsWithoutTheRun));
  ::_exit(kExitNotDone);
}

extern "C" void exitOnStopSignalWhileEnding(int) {
  writeBytesToStandardError("kestrune-run: ");
  writeBytesToStandardError(kInterruptedWhileEnding);
  writeBytesToStandardError(kExitsWithoutTheRun);
  ::_exit(kExitNotDone);
}

// Once the run was asked to stop, the next SIGINT or SIGTERM ends the program at once. The main
// thread asks for the stop itself and may then be the one that prints the run's last changes:
// with nobody reading standard output, that holds it for good, and it would never read the
// signal from its descriptor. So from then on the signals interrupt it instead: a handler that
// writes one line and exits, with the signals unblocked on this thread alone (every other thread
// keeps them blocked, so the kernel hands them to this one).
void endAtOnceOnTheNextStopSignal(const sigset_t& stopSignals) {
  struct sigaction handling {};
  handling.sa_handler = exitOnStopSignalWhileEnding;
  handling.sa_mask = stopSignals;
  sigaction(SIGINT, &handling, nullptr);
  sigaction(SIGTERM, &handling, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

// SIGINT and SIGTERM are read by the main loop from a signalfd; every thread blocks them, from
// the first moment on, so one that comes before the run has started waits until it can stop it.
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

  if (!orchestrator->startRun(command)) {
    std::fputs("kestrune-run: the run did not start\n", stderr);
    return kExitNotDone;
  }

  // The first signal stops the run (one that came before the start is taken now); one that
  // finds it stopping already ends the program at once, as a second Ctrl+C is meant to.
  // The main thread takes them itself: a stop then costs no hand-over between threads, which a
  // loaded machine makes slow.
  bool stopRequested = false;
  const auto takeSignals = [&] {
    signalfd_siginfo info{};
    bool any = false;
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
    if (!any) return;
    if (stopRequested) exitWithoutTheRun(std::string(kInterruptedWhileEnding));
    stopRequested = true;
    endAtOnceOnTheNextStopSignal(stopSignals);
    orchestrator->stopRun();
  };

  // The main thread: the replies and the end of the run.
  std::string pendingInput;
  bool inputClosed = false;
  // The question last answered: it stays open here until the run's change reaches the printer,
  // which may come a moment later from the run's thread, and meanwhile it is not asked again.
  uint64_t answeredId = 0;
  while (!printer.ended()) {
    const std::optional<uint64_t> question = printer.openQuestion();
    const bool asking = question && *question != answeredId && !inputClosed;
    // Woken only by a change of the run's state, a signal or input while a question is open.
    pollfd fds[3] = {{printer.wakeDescriptor(), POLLIN, 0}, {signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    ::poll(fds, asking ? 3 : 2, -1);
    if ((fds[0].revents & POLLIN) != 0) printer.takeWake();
    if ((fds[1].revents & POLLIN) != 0) {
      takeSignals();
      continue;
    }
    if (asking && fds[2].revents != 0) {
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
        stopRequested = true;
        endAtOnceOnTheNextStopSignal(stopSignals);
        orchestrator->stopRun();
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
  stopRequested = true;
  const auto joinDeadline = std::chrono::steady_clock::now() + stoppedRunEndLimit;
  while (!orchestrator->stopAndJoinFor(std::chrono::milliseconds(20))) {
    takeSignals();
    if (std::chrono::steady_clock::now() >= joinDeadline) {
      exitWithoutTheRun("the run's thread did not end within " + std::to_string(stoppedRunEndLimit.count()) +
                        " ms of the run's end");
    }
  }
  orchestrator.reset();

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
