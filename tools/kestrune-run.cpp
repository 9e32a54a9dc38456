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
// SIGINT or SIGTERM stops the run (as the Stop button does); the stop ends every wait at once.
// Exit status 0 when the run ended done; otherwise 1 with the reason on standard error
// ("stopped", or the run's error text).

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backend/gateway.h"
#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"
#include "execution/app_target_resolver.h"
#include "execution/system_executor.h"
#include "execution/system_shell_command_runner.h"
#include "foundation/diagnostics.h"
#include "foundation/main_dispatcher.h"
#include "foundation/text.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/ax_scroll_context_builder.h"
#include "observation/screenshot_capture_service.h"
#include "observation/screenshot_session.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/batch_executor.h"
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
// whether the run has ended.
class Printer final : public OrchestratorObserver {
 public:
  void runStateChanged(const OrchestratorState& state) override {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->phase != state.phase) printLine("phase: " + std::string(rawValue(state.phase)));
    if (state.pendingReplyId != 0 && state.pendingReplyId != askedId_ && state.pendingUserPromptText) {
      askedId_ = state.pendingReplyId;
      question_ = state.pendingReplyId;
      printLine("question: " + oneLine(*state.pendingUserPromptText));
    }
    if (state.pendingReplyId == 0) question_.reset();
    if (state.isRunningPublished) started_ = true;
    last_ = state;
    changed_.notify_all();
  }
  void observationPublished(const Observation& observation) override {
    printLine("observation: " + oneLine(observation.text));
  }
  void assistantReportPosted(const AssistantReport& report) override { printReport(report); }

  static void printReport(const AssistantReport& report) {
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

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<OrchestratorState> last_;
  uint64_t askedId_ = 0;
  std::optional<uint64_t> question_;
  bool started_ = false;
};


int usage() {
  std::fputs("usage: kestrune-run \"COMMAND\"\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::initialize();
  if (argc != 2 || text::isBlank(argv[1])) return usage();
  const std::string command = argv[1];

  // SIGINT and SIGTERM are taken by one thread with sigwait; every other thread blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ManualDispatcher mainQueue;
  MainDispatcher::setShared(&mainQueue);
  const int reportToken = addAssistantReportObserver(&Printer::printReport);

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

  // The first signal stops the run; later ones find it stopping already.
  std::atomic<bool> finished{false};
  std::atomic<bool> stopRequested{false};
  std::thread signals([&] {
    for (;;) {
      int signal = 0;
      if (sigwait(&stopSignals, &signal) != 0 || finished) return;
      if (!stopRequested.exchange(true)) orchestrator->stopRun();
    }
  });

  const auto endSignalThread = [&] {
    finished = true;
    ::kill(::getpid(), SIGTERM);  // wakes the signal thread's wait
    signals.join();
  };
  if (!orchestrator->startRun(command)) {
    endSignalThread();
    std::fputs("kestrune-run: the run did not start\n", stderr);
    return 1;
  }

  // The main thread: the main queue (assistant reports), the replies and the end of the run.
  std::string pendingInput;
  bool inputClosed = false;
  while (!printer.ended()) {
    mainQueue.runAll();
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const bool asking = printer.openQuestion().has_value() && !inputClosed;
    if (asking && ::poll(&in, 1, 50) > 0) {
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
        orchestrator->stopRun();
      } else if (end != std::string::npos || inputClosed) {
        const std::string reply = pendingInput.substr(0, end);
        pendingInput.erase(0, end == std::string::npos ? std::string::npos : end + 1);
        if (const auto id = printer.openQuestion()) orchestrator->submitUserResponse(reply, *id);
      }
    } else if (!asking) {
      ::poll(nullptr, 0, 20);
    }
  }
  mainQueue.runAll();

  const std::optional<OrchestratorState> last = printer.last();
  endSignalThread();
  orchestrator.reset();  // joins the run thread
  removeAssistantReportObserver(reportToken);
  mainQueue.runAll();
  MainDispatcher::setShared(nullptr);

  if (last && last->phase == RunPhase::done) return 0;
  std::string reason = "stopped";
  if (last && last->phase == RunPhase::error) reason = last->lastErrorMessage.value_or("error");
  std::fputs(("kestrune-run: " + oneLine(reason) + "\n").c_str(), stderr);
  return 1;
}
