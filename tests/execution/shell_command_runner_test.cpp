#include "execution/system_shell_command_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "execution/shell_texts.h"
#include "execution/system_executor.h"
#include "foundation/parameter_keys.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"
#include "platform/linux/linux_process.h"
#include "support/fixture_app.h"
#include "support/scoped_home.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Mode = ShellCommandExecutionReport::Mode;

const std::string ellipsis = "\u2026";

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// `env` stands in for the terminal emulator where no display exists: it runs the script at
// once, without a window, with its standard input on the null device.
std::vector<platform::TerminalEmulator> windowlessTerminal() { return {{"env", {}}}; }

class ShellRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrune-shell-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    base_ = root_;
    home_.emplace(root_ + "/home");
  }

  void TearDown() override {
    home_.reset();
    // No attempt leaves a file behind, whatever its end.
    if (runner_) {
      EXPECT_EQ(entriesOf(runner_->temporaryFiles().path()), std::vector<std::string>{});
    }
    runner_.reset();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }

  // Time-outs that only end a hung test: a command that is meant to finish does so in the
  // attempt that the test expects, however busy the machine. Tests of the time-outs themselves
  // set short ones against a command that sleeps far longer.
  ShellCommandRunnerSettings settings() {
    ShellCommandRunnerSettings s;
    s.backgroundTimeout = 120s;
    s.ptyTimeout = 120s;
    s.markerWait = 120s;
    s.markerPollInterval = 50ms;
    s.killGrace = 300ms;
    s.temporaryBase = base_;
    return s;
  }

  SystemShellCommandRunner& make(ShellCommandRunnerSettings s,
                                 std::vector<platform::TerminalEmulator> terminals = windowlessTerminal()) {
    runner_ = std::make_unique<SystemShellCommandRunner>(platform::createLinuxProcessRunner(),
                                                         platform::createLinuxTerminalLauncher(std::move(terminals)),
                                                         std::move(s));
    return *runner_;
  }
  SystemShellCommandRunner& make() { return make(settings()); }

  // Runs the escalation; the error message when it failed, nullopt when it succeeded.
  std::optional<std::string> run(const std::string& command, std::stop_token stop = {}) {
    try {
      runner_->runShellCommand(command, [&](ShellCommandExecutionReport r) { reports_.push_back(std::move(r)); },
                               stop);
      return std::nullopt;
    } catch (const ExecutorError& e) {
      kind_ = e.kind();
      return e.message();
    }
  }

  std::vector<Mode> modes() const {
    std::vector<Mode> m;
    for (const auto& r : reports_) m.push_back(r.mode);
    return m;
  }

  std::string root_;
  std::string base_;
  std::optional<testing::ScopedHome> home_;
  std::unique_ptr<SystemShellCommandRunner> runner_;
  std::vector<ShellCommandExecutionReport> reports_;
  ExecutorError::Kind kind_ = ExecutorError::Kind::unsupportedAction;
};

TEST_F(ShellRunnerTest, SuccessInTheBackgroundIsOneReport) {
  make();
  EXPECT_EQ(run("  \n echo out; echo 'only a warning' >&2 \n"), std::nullopt);
  ASSERT_EQ(modes(), std::vector<Mode>{Mode::background});
  EXPECT_EQ(reports_[0].command, "echo out; echo 'only a warning' >&2");
  EXPECT_EQ(reports_[0].exitStatus, 0);
  EXPECT_EQ(reports_[0].standardOutput, "out");
  EXPECT_EQ(reports_[0].standardError, "only a warning");
}

TEST_F(ShellRunnerTest, BlankCommandRunsNothing) {
  make();
  EXPECT_EQ(run(" \n\t "), std::string(executor_texts::commandMissing));
  EXPECT_EQ(kind_, ExecutorError::Kind::missingInput);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ShellRunnerTest, PlainFailureIsReportedOnceAndNotRepeated) {
  make();
  const std::string file = base_ + "/appended";
  EXPECT_EQ(run("grep -q needle /dev/null"), "Shell command failed silently, code 1.");
  EXPECT_EQ(kind_, ExecutorError::Kind::executionFailed);
  EXPECT_EQ(modes(), std::vector<Mode>{Mode::background});

  reports_.clear();
  EXPECT_EQ(run("echo x >> '" + file + "'; echo 'no such thing' >&2; false"),
            "Shell command failed with exit code 1: no such thing");
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_EQ(readFile(file), "x\n");
}

TEST_F(ShellRunnerTest, CommandThatNeedsATerminalEscalates) {
  make();
  // Succeeds under the pseudo-terminal.
  EXPECT_EQ(run("[ -t 0 ] || { echo 'stdin: not a tty' >&2; exit 1; }; tty"), std::nullopt);
  ASSERT_EQ(modes(), (std::vector<Mode>{Mode::background, Mode::pty}));
  EXPECT_EQ(reports_[0].standardError, "stdin: not a tty");
  EXPECT_EQ(reports_[1].standardOutput.rfind("/dev/pts/", 0), 0u) << reports_[1].standardOutput;

  // Keeps asking: all three ways, and the third report's summary is the error.
  reports_.clear();
  EXPECT_EQ(run("echo 'sudo: a terminal is required to read the password' >&2; exit 1"),
            "Shell command failed with exit code 1: sudo: a terminal is required to read the password");
  ASSERT_EQ(modes(), (std::vector<Mode>{Mode::background, Mode::pty, Mode::visibleTerminal}));
  EXPECT_EQ(reports_[2].exitStatus, 1);
  EXPECT_EQ(reports_[2].standardError, "sudo: a terminal is required to read the password");
}

TEST_F(ShellRunnerTest, TimeOutsEscalateToTheEnd) {
  auto s = settings();
  // Long enough for a login shell to print on a loaded machine, short against the sleep.
  s.backgroundTimeout = 3s;
  s.ptyTimeout = 3s;
  s.markerWait = 3s;
  make(s);
  const std::string ended = std::string(shell_texts::terminalCommandEndedAfterTimeOut);
  EXPECT_EQ(run("echo started; sleep 60"), "Shell command failed with exit code 124: started\n" + ended);
  ASSERT_EQ(modes(), (std::vector<Mode>{Mode::background, Mode::pty, Mode::visibleTerminal}));
  EXPECT_EQ(reports_[0].exitStatus, 143);
  EXPECT_EQ(reports_[1].exitStatus, 143);
  EXPECT_EQ(reports_[0].standardOutput, "started");
  EXPECT_EQ(reports_[1].standardOutput, "started");
  EXPECT_EQ(reports_[2].standardOutput, "started");
  EXPECT_EQ(reports_[2].standardError, ended);
}

TEST_F(ShellRunnerTest, VisibleTerminalStatusComesFromTheCommand) {
  auto& runner = make();
  struct Case {
    const char* command;
    int32_t status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"echo fine", 0, "fine", ""},
      // Ends the command's own shell, not the script: the status is recorded.
      {"echo before; exit 3; echo after", 3, "before", ""},
      {"set -e; false", 1, "", ""},
      {"exec >&2; echo moved", 0, "", "moved"},
      {"printf '%s|%s\\n' \"a'b\" 'c\"d' | cat", 0, "a'b|c\"d", ""},
      {"echo one\necho two", 0, "one\ntwo", ""},
  };
  for (const auto& c : cases) {
    const auto attempt = runner.runInVisibleTerminal(c.command);
    EXPECT_EQ(attempt.report.mode, Mode::visibleTerminal);
    EXPECT_EQ(attempt.report.exitStatus, c.status) << c.command;
    EXPECT_EQ(attempt.report.standardOutput, c.out) << c.command;
    EXPECT_EQ(attempt.report.standardError, c.err) << c.command;
    EXPECT_FALSE(attempt.timedOut);
  }
}

TEST_F(ShellRunnerTest, PathsWithSpacesAndQuotes) {
  base_ += "/it's a \"dir\" $HOME";
  ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
  auto& runner = make();
  EXPECT_NE(runner.temporaryFiles().path().find("it's a"), std::string::npos);
  const auto attempt = runner.runInVisibleTerminal("echo \"$0\" | grep -c bash; exit 5");
  EXPECT_EQ(attempt.report.exitStatus, 5);
  EXPECT_EQ(attempt.report.standardOutput, "1");
  EXPECT_EQ(run("echo here"), std::nullopt);
  EXPECT_EQ(reports_.at(0).standardOutput, "here");
}

TEST_F(ShellRunnerTest, HalfWrittenMarkerIsNotRead) {
  // A stand-in emulator that writes the marker itself, slowly, at its final name.
  const std::string slowWriter =
      "m=\"${2%.sh}-status.txt\"; printf 4 > \"$m\"; sleep 0.6; printf '2\\n' >> \"$m\"";
  auto& runner = make(settings(), {{"/bin/bash", {"-c", slowWriter, "stand-in"}}});
  const auto attempt = runner.runInVisibleTerminal("true");
  EXPECT_EQ(attempt.report.exitStatus, 42);
}

TEST_F(ShellRunnerTest, TerminalThatFailsOrIsMissing) {
  {
    auto& runner = make(settings(), {{"/bin/false", {}}});
    try {
      runner.runInVisibleTerminal("true");
      ADD_FAILURE() << "no error";
    } catch (const ExecutorError& e) {
      EXPECT_EQ(e.message(), shell_texts::terminalLaunchFailed);
    }
    EXPECT_EQ(entriesOf(runner.temporaryFiles().path()), std::vector<std::string>{});
  }
  auto& runner = make(settings(), {{"kestrune-no-such-terminal", {"-e"}}});
  try {
    runner.runInVisibleTerminal("true");
    ADD_FAILURE() << "no error";
  } catch (const ExecutorError& e) {
    EXPECT_EQ(e.kind(), ExecutorError::Kind::executionFailed);
    EXPECT_NE(e.message().find("kestrune-no-such-terminal"), std::string::npos);
  }
}

TEST_F(ShellRunnerTest, ShellThatCannotStartEndsTheEscalation) {
  auto s = settings();
  s.shellPath = base_ + "/no-such-shell";
  make(s);
  const auto error = run("true");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("no-such-shell"), std::string::npos) << *error;
  EXPECT_EQ(kind_, ExecutorError::Kind::executionFailed);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ShellRunnerTest, StopEndsTheCommandAndTheEscalation) {
  make();
  // The stop comes once the command runs (a stop before it starts runs nothing at all).
  const std::string started = root_ + "/started";
  std::stop_source stop;
  std::jthread stopper([&] {
    for (int i = 0; i < 6000 && ::access(started.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("touch " + shellSingleQuote(started) + "; sleep 30", stop.get_token()),
            std::string(executor_texts::stoppedBeforeFinished));
  // Well short of the sleep: the command was ended, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 25s);
  EXPECT_EQ(modes(), std::vector<Mode>{Mode::background});
  reports_.clear();
  EXPECT_EQ(run("true", stop.get_token()), std::string(executor_texts::stoppedBeforeFinished));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ShellRunnerTest, OutputIsCutAtCharactersAndRepaired) {
  make();
  // 1599 letters and a ZWJ family emoji: 1600 characters, kept whole; one letter more and the
  // emoji is the 1601st, replaced by the ellipsis.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string familyBytes = "\\xF0\\x9F\\x91\\xA8\\xE2\\x80\\x8D\\xF0\\x9F\\x91\\xA9\\xE2\\x80\\x8D"
                                  "\\xF0\\x9F\\x91\\xA7\\xE2\\x80\\x8D\\xF0\\x9F\\x91\\xA6";
  for (int letters : {1598, 1599, 1600}) {
    reports_.clear();
    ASSERT_EQ(run("head -c " + std::to_string(letters) + " /dev/zero | tr '\\0' a; printf '" + familyBytes + "'"),
              std::nullopt);
    const std::string a(static_cast<std::size_t>(letters), 'a');
    EXPECT_EQ(reports_.at(0).standardOutput, letters < 1600 ? a + family : a + ellipsis) << letters;
  }
  reports_.clear();
  ASSERT_EQ(run("printf 'ok\\xffok\\xe2\\x82'; printf 'bad\\xc3' >&2"), std::nullopt);
  // Bytes that are not UTF-8 are kept, read as Latin-1; well-formed characters stay as they are.
  EXPECT_EQ(reports_.at(0).standardOutput, "ok\u00FFok\u00E2\u0082");
  EXPECT_EQ(reports_.at(0).standardError, "bad\u00C3");
  reports_.clear();
  ASSERT_EQ(run("printf 'caf\xe9 \xc3\xa9t\xc3\xa9'"), std::nullopt);
  EXPECT_EQ(reports_.at(0).standardOutput, "caf\u00E9 \u00E9t\u00E9");
}

TEST_F(ShellRunnerTest, HugeOutputIsReadInBoundedMemory) {
  make();
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  ASSERT_EQ(run("head -c 100000000 /dev/zero | tr '\\0' a; echo tail >&2"), std::nullopt);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // One attempt, in the background (the fixture's time-out is out of reach), so standard error
  // is its own.
  ASSERT_EQ(modes(), std::vector<Mode>{Mode::background});
  EXPECT_EQ(reports_.at(0).standardOutput, std::string(1600, 'a') + ellipsis);
  EXPECT_EQ(reports_.at(0).standardError, "tail");
  // The peak resident size grew by far less than the output (it is in kilobytes).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 50 * 1024);
}

// Kilobytes used below a directory (du -sk), -1 when unreadable.
long kilobytesIn(const std::string& path) {
  const std::string out = testing::commandOutput("du -sk " + shellSingleQuote(path) + " 2>/dev/null");
  return out.empty() ? -1 : std::strtol(out.c_str(), nullptr, 10);
}

// A command that prints without end fills nothing: the runner's directory stays small while it
// runs (the command measures it itself), in all three ways of running it, and every report
// holds the beginning of the output with the mark of a cut.
TEST_F(ShellRunnerTest, EndlessOutputFillsNoDirectory) {
  auto s = settings();
  // Each attempt runs out of time well after the measurement below, however busy the machine.
  s.backgroundTimeout = 3s;
  s.ptyTimeout = 3s;
  s.markerWait = 3s;
  auto& runner = make(s);
  const std::string usage = root_ + "/usage";
  const std::string command = "(sleep 0.8; du -sk " + shellSingleQuote(runner.temporaryFiles().path()) + " >> " +
                              shellSingleQuote(usage) + ") & yes";
  EXPECT_EQ(run(command).value_or("").rfind("Shell command failed with exit code 124: y\ny\ny", 0), 0u);
  ASSERT_EQ(modes(), (std::vector<Mode>{Mode::background, Mode::pty, Mode::visibleTerminal}));
  for (const auto& r : reports_) {
    EXPECT_EQ(r.standardOutput.rfind("y\ny\n", 0), 0u);
    EXPECT_TRUE(r.standardOutput.ends_with(ellipsis));
  }
  EXPECT_EQ(reports_[0].exitStatus, 143);
  EXPECT_EQ(reports_[1].exitStatus, 143);
  EXPECT_EQ(reports_[2].standardError, shell_texts::terminalCommandEndedAfterTimeOut);
  std::istringstream lines(readFile(usage));
  int measured = 0;
  for (std::string line; std::getline(lines, line); ++measured) {
    EXPECT_LT(std::strtol(line.c_str(), nullptr, 10), 1024) << line;
  }
  EXPECT_EQ(measured, 3);
}

// What a successful command leaves running may go on writing: its output goes nowhere on disk,
// and it is not ended by a closed pipe (it ends only when told to).
TEST_F(ShellRunnerTest, WriterLeftRunningKeepsRunningWithoutFillingAnything) {
  auto& runner = make();
  const std::string pidFile = root_ + "/writer.pid";
  const std::string statusFile = root_ + "/writer.status";
  const std::string leftRunning = "(yes & echo $! > " + shellSingleQuote(pidFile) + "; wait $!; echo $? > " +
                                  shellSingleQuote(statusFile) + ") ";
  struct Case {
    std::string command;
    bool visibleTerminal;
  };
  const Case cases[] = {{leftRunning + "& echo done", false},
                        {leftRunning + ">&2 & echo done", false},
                        {leftRunning + "& echo done", true}};
  for (const auto& c : cases) {
    ::unlink(pidFile.c_str());
    ::unlink(statusFile.c_str());
    reports_.clear();
    if (c.visibleTerminal) {
      const auto attempt = runner.runInVisibleTerminal(c.command);
      EXPECT_EQ(attempt.report.exitStatus, 0);
      EXPECT_EQ(attempt.report.standardOutput.rfind("done", 0), 0u) << attempt.report.standardOutput;
    } else {
      ASSERT_EQ(run(c.command), std::nullopt);
      EXPECT_EQ(reports_.at(0).standardOutput.rfind("done", 0), 0u);
    }
    // The writer's subshell may write its number only after the command has ended.
    pid_t writer = 0;
    for (int i = 0; i < 3000 && writer <= 0; ++i) {
      writer = static_cast<pid_t>(std::strtol(readFile(pidFile).c_str(), nullptr, 10));
      if (writer <= 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(writer, 0) << c.command;
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(writer, 0), 0) << "the writer has ended: " << readFile(statusFile) << c.command;
    // Its output is not a file (on disk or unlinked), and the directory stays small.
    struct stat out {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(writer) + "/fd/1").c_str(), &out), 0);
    EXPECT_FALSE(S_ISREG(out.st_mode)) << c.command;
    EXPECT_LT(kilobytesIn(runner.temporaryFiles().path()), 1024);
    ::kill(writer, SIGTERM);
    for (int i = 0; i < 3000 && readFile(statusFile).empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(statusFile), "143\n") << "ended by our signal, not by a broken pipe: " << c.command;
  }
}

// A visible-terminal run that is stopped, or whose wait runs out, ends the command in the
// window, and its report says so.
TEST_F(ShellRunnerTest, VisibleTerminalCommandEndsWithTheWait) {
  auto s = settings();
  s.markerWait = 3s;  // long enough for the command to print, short against its sleep
  auto& runner = make(s);
  const std::string pidFile = root_ + "/command.pid";
  const std::string command = "echo $$ > " + shellSingleQuote(pidFile) + "; echo begun; sleep 30";
  auto commandPid = [&] { return static_cast<pid_t>(std::strtol(readFile(pidFile).c_str(), nullptr, 10)); };
  auto endsSoon = [](pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
      if (::kill(pid, 0) != 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };

  const auto timedOut = runner.runInVisibleTerminal(command);
  EXPECT_TRUE(timedOut.timedOut);
  EXPECT_EQ(timedOut.report.exitStatus, 124);
  EXPECT_EQ(timedOut.report.standardOutput, "begun");
  EXPECT_EQ(timedOut.report.standardError, shell_texts::terminalCommandEndedAfterTimeOut);
  ASSERT_GT(commandPid(), 0);
  EXPECT_TRUE(endsSoon(commandPid()));

  ::unlink(pidFile.c_str());
  std::stop_source stop;
  std::jthread stopper([&] {
    for (int i = 0; i < 6000 && readFile(pidFile).empty(); ++i) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  const auto stopped = runner.runInVisibleTerminal(command, stop.get_token());
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.report.standardError, shell_texts::terminalCommandEndedOnStop);
  ASSERT_GT(commandPid(), 0);
  EXPECT_TRUE(endsSoon(commandPid()));
}

TEST_F(ShellRunnerTest, PlantedLinkAtThePredictableNameIsNotFollowed) {
  const std::string victim = base_ + "/victim";
  ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
  const std::string predictable = base_ + "/kestrune-shell-" + std::to_string(::geteuid());
  ASSERT_EQ(::symlink(victim.c_str(), predictable.c_str()), 0);
  auto& runner = make();
  EXPECT_EQ(run("echo safe"), std::nullopt);
  EXPECT_EQ(runner.runInVisibleTerminal("echo safe").report.standardOutput, "safe");
  const std::string used = runner.temporaryFiles().path();
  EXPECT_NE(used, predictable);
  EXPECT_EQ(entriesOf(victim), std::vector<std::string>{});
  EXPECT_EQ(entriesOf(used), std::vector<std::string>{});
  runner_.reset();
  EXPECT_NE(::access(used.c_str(), F_OK), 0) << "the directory with a random name stays";
}

TEST_F(ShellRunnerTest, DirectoryOthersCanEnterIsNotUsed) {
  const std::string predictable = base_ + "/kestrune-shell-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(predictable.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(predictable.c_str(), 0777), 0);
  auto& runner = make();
  EXPECT_NE(runner.temporaryFiles().path(), predictable);
  struct stat st {};
  ASSERT_EQ(::stat(runner.temporaryFiles().path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(run("true"), std::nullopt);
}

TEST_F(ShellRunnerTest, FilesAreCreatedPrivately) {
  // The command looks at the attempt's files while they exist: name endings and modes.
  auto& runner = make();
  struct stat dir {};
  ASSERT_EQ(::stat(runner.temporaryFiles().path().c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  const auto attempt = runner.runInVisibleTerminal(
      "cd " + shellSingleQuote(runner.temporaryFiles().path()) +
      " && for f in *; do echo \"$(stat -c %a \"$f\") ${f##*[0-9A-F]}\"; done");
  EXPECT_EQ(attempt.report.exitStatus, 0) << attempt.report.standardError;
  EXPECT_EQ(attempt.report.standardOutput,
            "600 -group.txt\n600 -stderr.txt\n600 -stdout.txt\n700 .sh");
  // The outputs are named pipes, read while the command runs.
  EXPECT_EQ(runner.runInVisibleTerminal("cd " + shellSingleQuote(runner.temporaryFiles().path()) +
                                        " && stat -c %F *-stdout.txt")
                .report.standardOutput,
            "fifo");
}

TEST_F(ShellRunnerTest, StaleFilesAreSweptAtStartUp) {
  const std::string dir = base_ + "/kestrune-shell-" + std::to_string(::geteuid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string stale = std::string(shell_texts::terminalFilePrefix) + "OLD.sh";
  const std::string fresh = std::string(shell_texts::stdoutFilePrefix) + "NEW.txt";
  const std::string foreign = "notes.txt";
  for (const auto& name : {stale, fresh, foreign}) std::ofstream(dir + "/" + name) << "x";
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + stale).c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + foreign).c_str(), old, 0), 0);
  auto& runner = make();
  ASSERT_EQ(runner.temporaryFiles().path(), dir);
  auto left = entriesOf(dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{fresh, foreign}));
  for (const auto& name : {fresh, foreign}) ::unlink((dir + "/" + name).c_str());
}

TEST_F(ShellRunnerTest, ExecutorKeepsEveryAttemptForTheNextRequest) {
  auto& runner = make();
  FakeClock clock;
  platform::FakeInput input{clock};
  platform::FakeDisplay display{1, platform::Rect{0, 0, 800, 600}};
  platform::FakeAccessibilityTrust trust{true};
  testing::FakeAppLauncher launcher;
  SystemExecutor executor(SystemExecutor::Services{input, display, trust, launcher, runner});
  const std::string needsTerminal = "echo 'stdin: not a tty' >&2; exit 1";

  EXPECT_THROW(executor.execute({ActionType::Kind::shellCommand, "", {{std::string(keys::command), needsTerminal}}}),
               ExecutorError);
  executor.execute({ActionType::Kind::shellCommand, "", {{std::string(keys::command), " echo done "}}});
  const auto reports = executor.takeShellCommandReports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2].mode, Mode::visibleTerminal);
  EXPECT_EQ(reports[3].command, "echo done");
  EXPECT_EQ(reports[3].standardOutput, "done");
  EXPECT_EQ(shellReportsContextText(reports).find("<shell_context>\n[shell attempt]\ncommand: echo 'stdin"), 0u);
}

TEST(ShellScript, QuotingAndMarkerStatus) {
  EXPECT_EQ(shellSingleQuote("plain"), "'plain'");
  EXPECT_EQ(shellSingleQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(shellSingleQuote(""), "''");

  struct Case {
    const char* text;
    std::optional<int32_t> status;
  };
  const Case cases[] = {
      {"0\n", 0},          {" +7 \n", 7},         {"-15", -15},        {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt}, {"word", std::nullopt}, {"", std::nullopt},
      {"1 2", std::nullopt}, {"+", std::nullopt},  {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseMarkerStatus(c.text), c.status) << c.text;
}

// Only output cut off by the read limit can end inside a character, and only one that was
// well-formed as far as it goes was cut in two; other bytes are the program's own.
TEST(ShellOutput, TheReadLimitDropsOnlyACharacterItCut) {
  struct Case {
    std::string bytes;
    bool truncated;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ok\xE2\x82", true, "ok" + ellipsis},
      {"ok\xF0\x9F\x98", true, "ok" + ellipsis},
      {"ok\xE2\x82\xAC", true, "ok\u20AC" + ellipsis},
      {"ok\xE2\x82", false, "ok\u00E2\u0082"},
      {"ok\xC0", true, "ok\u00C0" + ellipsis},
      {"ok\xE0\x80", true, "ok\u00E0\u0080" + ellipsis},
      {"ok\xC3\xA9\x80", true, "ok\u00E9\u0080" + ellipsis},
  };
  for (const auto& c : cases) EXPECT_EQ(shellOutputText(c.bytes, c.truncated), c.text) << c.bytes;
}

TEST(ShellScript, OutputThatAsksForATerminal) {
  struct Case {
    const char* out;
    const char* err;
    bool asks;
  };
  const Case cases[] = {
      {"", "stdin: Not a TTY", true},
      {"", "sudo: no tty present and no askpass program specified", true},
      {"stty: 'standard input': Inappropriate ioctl for device", "", true},
      {"", "sudo: a terminal is required to read the password", true},
      {"", "grep: pattern not found", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    ShellCommandExecutionReport r;
    r.exitStatus = 1;
    r.standardOutput = c.out;
    r.standardError = c.err;
    EXPECT_EQ(outputAsksForTerminal(r), c.asks) << c.out << c.err;
  }
}

}  // namespace
}  // namespace kestrune
