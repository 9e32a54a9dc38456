// The visible-terminal attempt in a real terminal window (xterm) on the virtual desktop.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stop_token>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "execution/executor_error.h"
#include "execution/shell_texts.h"
#include "execution/system_shell_command_runner.h"
#include "platform/linux/linux_process.h"
#include "support/scoped_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Mode = ShellCommandExecutionReport::Mode;

// Waits inside the terminal until its own window is mapped, then prints the map state.
const std::string waitForOwnWindow =
    "for i in $(seq 400); do xwininfo -id \"$WINDOWID\" 2>/dev/null | grep -q IsViewable && break; sleep 0.05; "
    "done; xwininfo -id \"$WINDOWID\" | grep -o 'Map State: [A-Za-z]*'";

class ShellTerminalDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
    char pattern[] = "/tmp/kestrune-terminal-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_.emplace(root_ + "/home");
    // Time-outs that only end a hung test (xterm starts slowly on a busy machine).
    ShellCommandRunnerSettings s;
    s.backgroundTimeout = 60s;
    s.ptyTimeout = 60s;
    s.markerWait = 60s;
    s.temporaryBase = root_;
    runner_ = std::make_unique<SystemShellCommandRunner>(
        platform::createLinuxProcessRunner(), platform::createLinuxTerminalLauncher({{"xterm", {"-e"}}}), s);
  }

  void TearDown() override {
    if (runner_) {
      EXPECT_EQ(std::system(("test -z \"$(ls -A '" + runner_->temporaryFiles().path() + "')\"").c_str()), 0)
          << "temporary files left behind";
    }
    runner_.reset();
    home_.reset();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }

  std::string root_;
  std::optional<testing::ScopedHome> home_;
  std::unique_ptr<SystemShellCommandRunner> runner_;
};

TEST_F(ShellTerminalDesktopTest, CommandRunsInAVisibleWindowAndItsStatusIsReported) {
  const auto attempt = runner_->runInVisibleTerminal("[ -t 0 ] || exit 90; " + waitForOwnWindow + "; exit 7");
  EXPECT_FALSE(attempt.timedOut);
  EXPECT_EQ(attempt.report.mode, Mode::visibleTerminal);
  EXPECT_EQ(attempt.report.exitStatus, 7);
  EXPECT_EQ(attempt.report.standardOutput, "Map State: IsViewable");
}

TEST_F(ShellTerminalDesktopTest, EscalationEndsInTheTerminalWindow) {
  // Only the terminal window gives the command a window id; before that it says it needs one.
  std::vector<ShellCommandExecutionReport> reports;
  runner_->runShellCommand(
      "[ -n \"$WINDOWID\" ] || { echo 'a terminal is required' >&2; exit 1; }; " + waitForOwnWindow,
      [&](ShellCommandExecutionReport r) { reports.push_back(std::move(r)); }, {});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].mode, Mode::background);
  EXPECT_EQ(reports[1].mode, Mode::pty);
  EXPECT_EQ(reports[1].standardOutput, "a terminal is required");
  EXPECT_EQ(reports[2].mode, Mode::visibleTerminal);
  EXPECT_EQ(reports[2].exitStatus, 0);
  EXPECT_EQ(reports[2].standardOutput, "Map State: IsViewable");
}

// A stop while the command still runs in the window ends the command (and with it the window),
// and the report says so.
TEST_F(ShellTerminalDesktopTest, StopEndsTheCommandInTheWindow) {
  const std::string pidFile = root_ + "/command.pid";
  auto readPid = [&] {
    std::ifstream in(pidFile);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
  };
  std::stop_source stop;
  std::jthread stopper([&] {
    for (int i = 0; i < 6000 && readPid() <= 0; ++i) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  const auto attempt = runner_->runInVisibleTerminal("echo $$ > '" + pidFile + "'; sleep 60", stop.get_token());
  EXPECT_TRUE(attempt.stopped);
  EXPECT_EQ(attempt.report.exitStatus, 124);
  EXPECT_EQ(attempt.report.standardError, shell_texts::terminalCommandEndedOnStop);
  const pid_t command = readPid();
  ASSERT_GT(command, 0);
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {
    ended = ::kill(command, 0) != 0;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended) << "the command still runs in the window";
}

}  // namespace
}  // namespace kestrune
