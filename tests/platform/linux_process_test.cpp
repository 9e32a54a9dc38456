/*
 * Runs real bash commands through the Linux process runner and checks what it reports: exit
 * status, death by signal as 128 plus the signal number, time-outs with a termination grace, stop
 * requests, pseudo-terminal output and launch errors. Each test builds a ProcessRequest with the
 * fixture's bash helper, passes it to run with a stop token, and reads the ProcessOutcome. Tests
 * that need to see a grandchild have the shell write its pid into the fixture's temporary folder
 * and then poll /proc. The last two tests cover the terminal launcher, which tries the emulators
 * in the order listed.
 */
#include "platform/linux/linux_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace kestrune::platform {
namespace {

using namespace std::chrono_literals;

// The file holding a pid, read once the shell has written it.
pid_t readPid(const std::string& path) {
  // A missing or empty file leaves pid at 0, which callers treat as a failure.
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// Whether a process is alive (a zombie waiting for a late reaper does not count).
bool alive(pid_t pid) {
  // kill with signal 0 only checks that the pid exists and can be signalled; a zombie still
  // passes, hence the /proc check.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state letter follows the command name in parentheses, so the search uses the last ')' in
  // case the name holds one; in "123 (bash) Z ...", close + 2 is the Z.
  const auto close = line.rfind(')');
  // A missing or short stat line counts as alive, since the kill check already passed.
  return close == std::string::npos || line.size() < close + 3 || line[close + 2] != 'Z';
}

// Polls every 10ms until the process is gone or the limit passes; false means it outlived the
// limit.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class LinuxProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrune-process-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The mkdtemp name holds no quote, so single quotes are enough for the shell.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // The time-out only ends a hung test; timedOut() gives the one that is meant to run out.
  ProcessRequest bash(const std::string& command, bool pty = false) {
    ProcessRequest r;
    r.arguments = {"/bin/bash", "-c", command};
    r.pseudoTerminal = pty;
    r.timeout = 60s;
    // A short grace keeps the tests that ignore TERM quick to reach the group kill.
    r.killGrace = 300ms;
    return r;
  }
  // Long enough for the shell to set its traps on a busy machine, short against its sleep.
  ProcessRequest timedOut(const std::string& command, bool pty = false) {
    ProcessRequest r = bash(command, pty);
    r.timeout = 3s;
    return r;
  }

  std::unique_ptr<ProcessRunner> runner_ = createLinuxProcessRunner();
  std::string dir_;
};

TEST_F(LinuxProcessTest, ExitStatusAndSignals) {
  struct Case {
    const char* command;
    int status;
  };
  // bash -c exits with the command's status; a shell killed by SIGKILL (9) is reported as 128 + 9
  // = 137.
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -KILL $$", 137}};
  for (const auto& c : cases) {
    for (bool pty : {false, true}) {
      // Each case runs once on plain pipes and once under a pseudo-terminal, and both must report
      // the same status.
      const ProcessOutcome o = runner_->run(bash(c.command, pty), {});
      EXPECT_EQ(o.exitStatus, c.status) << c.command << " pty=" << pty;
      EXPECT_FALSE(o.timedOut);
    }
  }
}

TEST_F(LinuxProcessTest, IgnoredTerminationEndsWithTheGroupKill) {
  for (bool pty : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    // The shell ignores TERM, so after the 3s time-out and the 300ms grace only SIGKILL ends it,
    // giving 128 + 9.
    const ProcessOutcome o = runner_->run(timedOut("trap '' TERM; sleep 60; exit 0", pty), {});
    EXPECT_TRUE(o.timedOut);
    EXPECT_EQ(o.exitStatus, 128 + SIGKILL);
    // Time-out plus grace; far from the minute the command asked for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
}

TEST_F(LinuxProcessTest, BackgroundGrandchildEndsWithItsGroup) {
  for (bool pty : {false, true}) {
    const std::string pidFile = dir_ + "/grandchild" + (pty ? "-pty" : "");
    // The backgrounded sleep 300 stays in the shell's process group; its pid goes to a file so the
    // test can check it died along with the group.
    const ProcessOutcome o =
        runner_->run(timedOut("trap '' TERM; sleep 300 & echo $! > '" + pidFile + "'; sleep 30", pty), {});
    EXPECT_TRUE(o.timedOut);
    const pid_t grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    // endsWithin treats a zombie as gone, since the grandchild's reaping may come late after its
    // parent is killed.
    EXPECT_TRUE(endsWithin(grandchild, 30s)) << "pty=" << pty;
  }
}

TEST_F(LinuxProcessTest, TerminationWithinGraceGivesItsOwnStatus) {
  // bash runs the trap only when the wait builtin is interrupted, and sleep is in the background
  // so wait is interruptible at once.
  ProcessRequest r = timedOut("trap 'exit 7' TERM; sleep 30 & wait");
  // A 5s grace gives the trap time to run, so the outcome carries its 7 instead of the kill
  // status.
  r.killGrace = 5s;
  const ProcessOutcome o = runner_->run(r, {});
  EXPECT_TRUE(o.timedOut);
  EXPECT_EQ(o.exitStatus, 7);
}

TEST_F(LinuxProcessTest, StopRequestEndsTheWait) {
  std::stop_source stop;
  ProcessRequest r = bash("sleep 30");
  r.timeout = 60s;
  // jthread joins when it is destroyed, so the stopper has finished before the test leaves its
  // scope.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const ProcessOutcome o = runner_->run(r, stop.get_token());
  // A stop request is reported apart from a time-out.
  EXPECT_TRUE(o.stopped);
  EXPECT_FALSE(o.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);  // ended, not waited for
}

TEST_F(LinuxProcessTest, PseudoTerminalIsTheControllingTerminal) {
  // The shell checks that all three descriptors are terminals, prints the terminal's device name,
  // writes to standard error and ends with a newline and a lone carriage return.
  ProcessRequest r = bash("[ -t 0 ] && [ -t 1 ] && [ -t 2 ] && tty && echo err >&2 && printf 'a\\nb\\rc'", true);
  const ProcessOutcome o = runner_->run(r, {});
  EXPECT_EQ(o.exitStatus, 0);
  // Line ends come back as LF; a lone CR stays.
  EXPECT_NE(o.standardOutput.find("/dev/pts/"), std::string::npos) << o.standardOutput;
  // Standard error arrives in the same stream as standard output, right after the line from tty.
  EXPECT_NE(o.standardOutput.find("\nerr\na\nb\rc"), std::string::npos) << o.standardOutput;
  EXPECT_EQ(o.standardOutput.find("\r\n"), std::string::npos);
}

TEST_F(LinuxProcessTest, PseudoTerminalOutputIsBounded) {
  ProcessRequest r = bash("head -c 3000000 /dev/zero | tr '\\0' x", true);
  // Three million bytes are written against a 4096-byte limit; only the first 4096 are kept and
  // the run still exits with 0.
  r.outputLimit = 4096;
  const ProcessOutcome o = runner_->run(r, {});
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.standardOutput, std::string(4096, 'x'));
  EXPECT_TRUE(o.standardOutputTruncated);
}

TEST_F(LinuxProcessTest, StandardInputIsTheNullDevice) {
  const std::string out = dir_ + "/stdin";
  // readlink on descriptor 0 names the file that standard input is open on.
  ProcessRequest r = bash("readlink /proc/self/fd/0 > '" + out + "'");
  EXPECT_EQ(runner_->run(r, {}).exitStatus, 0);
  std::ifstream in(out);
  std::string target;
  std::getline(in, target);
  EXPECT_EQ(target, "/dev/null");
}

TEST_F(LinuxProcessTest, MissingProgramIsALaunchError) {
  ProcessRequest r = bash("true");
  // Only the program path changes, and the error must name that path in both modes.
  r.arguments[0] = dir_ + "/no-such-shell";
  for (bool pty : {false, true}) {
    r.pseudoTerminal = pty;
    try {
      runner_->run(r, {});
      ADD_FAILURE() << "no launch error";
    } catch (const ProcessLaunchError& e) {
      EXPECT_NE(std::string(e.what()).find("no-such-shell"), std::string::npos) << e.what();
    }
  }
}

TEST(LinuxTerminalLauncher, NoEmulatorPresent) {
  // Neither candidate exists, so the error lists every name tried, in order, joined by a comma and
  // a space.
  auto launcher = createLinuxTerminalLauncher({{"kestrune-no-such-terminal", {"-e"}}, {"/nonexistent/term", {}}});
  try {
    launcher->open({"/bin/true"});
    ADD_FAILURE() << "no launch error";
  } catch (const ProcessLaunchError& e) {
    EXPECT_NE(std::string(e.what()).find("kestrune-no-such-terminal, /nonexistent/term"), std::string::npos)
        << e.what();
  }
}

TEST(LinuxTerminalLauncher, FirstPresentEmulatorRunsTheArguments) {
  // `env` stands in for a windowless terminal emulator: it runs what follows its options.
  auto launcher = createLinuxTerminalLauncher({{"kestrune-no-such-terminal", {"-e"}}, {"env", {}}});
  // open returns a handle without waiting for the command; the loop polls failed() on the one that
  // exits with 4 for up to 30s.
  auto ok = launcher->open({"/bin/bash", "-c", "exit 0"});
  auto bad = launcher->open({"/bin/bash", "-c", "exit 4"});
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!bad->failed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(bad->failed());
  // The command that exits with 0 must not report failure.
  EXPECT_FALSE(ok->failed());
}

}  // namespace
}  // namespace kestrune::platform
