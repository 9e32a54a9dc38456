#include "platform/linux/linux_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

extern char** environ;

namespace kestrune::platform {

namespace {

using namespace std::chrono_literals;

// How often a wait looks at the child; short enough that a stop request or an exit is noticed
// at once, long enough to cost nothing.
constexpr Duration waitTick = 10ms;
// After the program has ended, its terminal output is drained until it stays quiet this long
// (something it left behind may still hold the terminal open), but never longer than the cap.
constexpr Duration terminalQuietTime = 100ms;
constexpr Duration terminalDrainCap = 2s;
// Pipes hold the program's whole output once it has ended; a short look suffices.
constexpr Duration pipeQuietTime = 20ms;
constexpr Duration pipeDrainCap = 200ms;

std::string errnoText(int err) { return std::generic_category().message(err); }

int statusFromWait(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// File actions and attributes of one posix_spawn call. Every child starts with default signal
// dispositions and an empty signal mask: ignored signals survive exec, and the application may
// ignore SIGPIPE or block signals in the spawning thread. Descriptors from 3 up are closed so
// that nothing of ours leaks into the child, whatever its close-on-exec flag.
class SpawnSetup {
 public:
  explicit SpawnSetup(short flags) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | flags));
    // With POSIX_SPAWN_SETPGROUP, group 0 makes the child the leader of a new group.
    posix_spawnattr_setpgroup(&attributes_, 0);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  void open(int fd, const char* path, int flags) { posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0); }
  void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }
  void changeDirectory(const std::string& path) { posix_spawn_file_actions_addchdir_np(&actions_, path.c_str()); }

  pid_t spawn(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments[0].empty()) throw ProcessLaunchError("No program to start");
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, arguments[0].c_str(), &actions_, &attributes_, argv.data(), environ);
    if (rc != 0) throw ProcessLaunchError("Could not start " + arguments[0] + ": " + errnoText(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// True when the child has ended; leaves it unreaped so that its process group id stays taken.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // ECHILD: someone else reaped it
  }
}

// Reaps the child when it has ended; nullopt while it runs.
std::optional<int> reapIfEnded(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return statusFromWait(status);
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    return -1;  // ECHILD: the status is lost (reaped elsewhere)
  }
}

// The kept output of a terminal with CR LF turned into LF (its output processing adds the CR).
std::string withoutCarriageReturns(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  return out;
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  ProcessOutcome run(const ProcessRequest& request, std::stop_token stop) override {
    if (request.pseudoTerminal) return runInTerminal(request, stop);
    pid_t pid = -1;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) throw ProcessLaunchError("No pipe for the output: " + errnoText(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      throw ProcessLaunchError("No pipe for the output: " + errnoText(errno));
    }
    BoundedOutput stdoutReader(out[0], request.outputLimit);
    BoundedOutput stderrReader(err[0], request.outputLimit);
    {
      // Declared after the readers, so that on every way out they are closed first.
      FileDescriptor outWrite(out[1]);
      FileDescriptor errWrite(err[1]);
      SpawnSetup setup(POSIX_SPAWN_SETPGROUP);
      setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
      setup.dup(outWrite.get(), STDOUT_FILENO);
      setup.dup(errWrite.get(), STDERR_FILENO);
      pid = setup.spawn(request.arguments);
    }
    BoundedOutput* const outputs[] = {&stdoutReader, &stderrReader};
    ProcessOutcome outcome = wait(pid, request, stop, outputs);
    // Everything the program wrote before it ended is in the pipes already; what keeps them
    // open now is something it left running, whose output is no part of the answer.
    drainUntilQuiet(outputs, pipeQuietTime, pipeDrainCap);
    outcome.standardOutput = stdoutReader.bytes();
    outcome.standardOutputTruncated = stdoutReader.truncated();
    outcome.standardError = stderrReader.bytes();
    outcome.standardErrorTruncated = stderrReader.truncated();
    return outcome;  // the readers hand open pipes on to be drained
  }

 private:
  ProcessOutcome runInTerminal(const ProcessRequest& request, std::stop_token stop) {
    const int masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd < 0) throw ProcessLaunchError("No pseudo-terminal available: " + errnoText(errno));
    BoundedOutput master(masterFd, request.outputLimit);
    char slaveName[128];
    if (::grantpt(master.fd()) != 0 || ::unlockpt(master.fd()) != 0 ||
        ::ptsname_r(master.fd(), slaveName, sizeof slaveName) != 0) {
      throw ProcessLaunchError("The pseudo-terminal could not be set up: " + errnoText(errno));
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ::ioctl(master.fd(), TIOCSWINSZ, &size);

    // A new session whose leader opens the terminal gets it as its controlling terminal; the
    // session id is also the group id that a time-out signals.
    SpawnSetup setup(POSIX_SPAWN_SETSID);
    setup.open(STDIN_FILENO, slaveName, O_RDWR);
    setup.dup(STDIN_FILENO, STDOUT_FILENO);
    setup.dup(STDIN_FILENO, STDERR_FILENO);
    const pid_t pid = setup.spawn(request.arguments);
    BoundedOutput* const outputs[] = {&master};
    ProcessOutcome outcome = wait(pid, request, stop, outputs);
    // Something the program left behind may still hold the terminal open; the session leader
    // is gone, so the terminal hangs up on it soon.
    drainUntilQuiet(outputs, terminalQuietTime, terminalDrainCap);
    outcome.standardOutput = withoutCarriageReturns(master.bytes());
    outcome.standardOutputTruncated = master.truncated();
    return outcome;
  }

  static ProcessOutcome wait(pid_t pid, const ProcessRequest& request, const std::stop_token& stop,
                             std::span<BoundedOutput* const> outputs) {
    ProcessOutcome outcome;
    const SteadyTime deadline = std::chrono::steady_clock::now() + request.timeout;
    for (;;) {
      if (auto status = reapIfEnded(pid, false)) {
        outcome.exitStatus = *status;
        return outcome;
      }
      if (stop.stop_requested()) {
        outcome.stopped = true;
        break;
      }
      const SteadyTime now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        outcome.timedOut = true;
        break;
      }
      waitForOutput(outputs, std::min<Duration>(waitTick, deadline - now), stop);
    }
    // End the whole group, not only the program: what it started in the background must not
    // outlive the attempt, and a program that ignores SIGTERM must not hold the caller.
    ::kill(-pid, SIGTERM);
    const SteadyTime graceEnd = std::chrono::steady_clock::now() + request.killGrace;
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < graceEnd) waitForOutput(outputs, waitTick, {});
    // The leader is not reaped yet, so the group id cannot have been given to anyone else.
    ::kill(-pid, SIGKILL);
    outcome.exitStatus = reapIfEnded(pid, true).value_or(-1);
    return outcome;
  }
};

class LinuxTerminalWindow final : public TerminalWindow {
 public:
  explicit LinuxTerminalWindow(pid_t pid) : pid_(pid) {}
  LinuxTerminalWindow(const LinuxTerminalWindow&) = delete;
  LinuxTerminalWindow& operator=(const LinuxTerminalWindow&) = delete;

  ~LinuxTerminalWindow() override {
    if (reaped_ || reapIfEnded(pid_, false)) return;
    // The window may stay open long after the attempt; reap it whenever it ends.
    const pid_t pid = pid_;
    std::thread([pid] { reapIfEnded(pid, true); }).detach();
  }

  bool failed() override {
    if (!reaped_) {
      if (auto status = reapIfEnded(pid_, false)) {
        reaped_ = true;
        failed_ = *status != 0;
      }
    }
    return failed_;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  bool failed_ = false;
};

class LinuxTerminalLauncher final : public TerminalLauncher {
 public:
  explicit LinuxTerminalLauncher(std::vector<TerminalEmulator> emulators) : emulators_(std::move(emulators)) {}

  std::unique_ptr<TerminalWindow> open(const std::vector<std::string>& arguments) override {
    // Its own session and no descriptors of ours: the window lives on its own.
    return std::make_unique<LinuxTerminalWindow>(spawnDetached(terminalCommandLine(emulators_, arguments)));
  }

 private:
  std::vector<TerminalEmulator> emulators_;
};

}  // namespace

BoundedOutput::BoundedOutput(int fd, std::size_t limit) : fd_(fd), limit_(limit) {
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

BoundedOutput::~BoundedOutput() {
  if (fd_ < 0) return;
  readAvailable();
  if (ended_) {
    ::close(fd_);
  } else {
    discardRemainingOutput(fd_);
  }
}

void BoundedOutput::readAvailable() {
  if (fd_ < 0 || ended_) return;
  char buffer[65536];
  // A writer faster than we read would keep this loop going for good; the next call reads on.
  for (int rounds = 0; rounds < 64; ++rounds) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = limit_ - std::min(limit_, kept_.size());
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      kept_.append(buffer, take);
      if (take < static_cast<std::size_t>(n)) truncated_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // 0 or EIO: every holder of the other side has closed it.
    ended_ = true;
    return;
  }
}

namespace {

// Polls the outputs that have not ended; the number of them that have something, 0 on a quiet
// time-out, -1 when none is open.
int pollOutputs(std::span<BoundedOutput* const> outputs, Duration d) {
  pollfd fds[4];
  std::size_t count = 0;
  for (BoundedOutput* o : outputs) {
    if (!o->ended() && count < std::size(fds)) fds[count++] = pollfd{o->fd(), POLLIN, 0};
  }
  if (count == 0) return -1;
  const int ms = static_cast<int>(
      std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  const int rc = ::poll(fds, count, ms);
  if (rc > 0) {
    for (BoundedOutput* o : outputs) o->readAvailable();
  }
  return std::max(rc, 0);
}

}  // namespace

void waitForOutput(std::span<BoundedOutput* const> outputs, Duration d, const std::stop_token& stop) {
  if (pollOutputs(outputs, d) < 0) sleepFor(stop, d);
}

void drainUntilQuiet(std::span<BoundedOutput* const> outputs, Duration quiet, Duration cap) {
  const SteadyTime end = std::chrono::steady_clock::now() + cap;
  for (BoundedOutput* o : outputs) o->readAvailable();
  while (std::chrono::steady_clock::now() < end) {
    if (pollOutputs(outputs, quiet) <= 0) return;
  }
}

void discardRemainingOutput(int fd) noexcept {
  // The reader blocks; the file description (and so this flag) is shared with whoever reads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // cat from the system's own directories, never one found on $PATH.
  for (const char* cat : {"/usr/bin/cat", "/bin/cat"}) {
    if (::access(cat, X_OK) != 0) continue;
    pid_t pid = -1;
    try {
      SpawnSetup setup(POSIX_SPAWN_SETSID);
      setup.dup(fd, STDIN_FILENO);
      setup.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
      setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
      pid = setup.spawn({cat});
    } catch (const std::exception&) {
      continue;
    }
    ::close(fd);
    try {
      std::thread([pid] { reapIfEnded(pid, true); }).detach();
    } catch (const std::exception&) {
      // Without a thread it stays unreaped until we end; it reads all the same.
    }
    return;
  }
  try {
    std::thread([fd] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      ::close(fd);
    }).detach();
  } catch (const std::exception&) {
    ::close(fd);  // nobody left to read: the writers meet a closed pipe
  }
}

static bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> findProgram(const std::string& program) {
  // A name that begins with "-" reads as an option wherever it ends up; no program is run by it.
  if (program.empty() || program.front() == '-') return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/' && isExecutableFile(program)) return program;
    return std::nullopt;
  }
  const char* pathVariable = std::getenv("PATH");
  const std::string path = pathVariable != nullptr ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    // Only absolute entries: an empty or relative entry would depend on the working directory.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = dir + "/" + program;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> terminalCommandLine(const std::vector<TerminalEmulator>& emulators,
                                             const std::vector<std::string>& arguments) {
  std::string tried;
  for (const TerminalEmulator& emulator : emulators) {
    const std::optional<std::string> program = findProgram(emulator.program);
    if (!program) {
      tried += tried.empty() ? "" : ", ";
      tried += emulator.program;
      continue;
    }
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), emulator.optionsBeforeCommand.begin(), emulator.optionsBeforeCommand.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  throw ProcessLaunchError("No terminal emulator was found (tried " + tried + ")");
}

pid_t spawnDetached(const std::vector<std::string>& arguments, const std::optional<std::string>& workingDirectory) {
  SpawnSetup setup(POSIX_SPAWN_SETSID);
  setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  setup.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
  setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
  if (workingDirectory) setup.changeDirectory(*workingDirectory);
  return setup.spawn(arguments);
}

std::unique_ptr<ProcessRunner> createLinuxProcessRunner() { return std::make_unique<LinuxProcessRunner>(); }

std::vector<TerminalEmulator> defaultTerminalEmulators() {
  std::vector<TerminalEmulator> list;
  if (const char* preferred = std::getenv("TERMINAL"); preferred != nullptr && *preferred != '\0') {
    list.push_back({preferred, {"-e"}});
  }
  list.push_back({"x-terminal-emulator", {"-e"}});
  list.push_back({"xterm", {"-e"}});
  list.push_back({"gnome-terminal", {"--"}});
  list.push_back({"konsole", {"-e"}});
  list.push_back({"xfce4-terminal", {"-x"}});
  return list;
}

std::unique_ptr<TerminalLauncher> createLinuxTerminalLauncher(std::vector<TerminalEmulator> emulators) {
  return std::make_unique<LinuxTerminalLauncher>(std::move(emulators));
}

}  // namespace kestrune::platform
