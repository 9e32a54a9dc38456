#include "execution/system_shell_command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "execution/shell_texts.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "platform/process_output.h"

namespace kestrune {

namespace {

using Mode = ShellCommandExecutionReport::Mode;

// What a visible-terminal attempt reports when no completion marker can be read.
constexpr int32_t noMarkerStatus = 124;
// After the command has ended, what is left in its output pipes is read until they stay quiet
// this long, but never longer than the cap: something it left running may hold them open.
constexpr Duration terminalQuietTime = std::chrono::milliseconds(20);
constexpr Duration terminalDrainCap = std::chrono::milliseconds(200);
// How often the end of a group that was told to end is looked for.
constexpr Duration groupPollInterval = std::chrono::milliseconds(10);

// Phrases with which programs say that they need a terminal; output holding one sends the
// command on to the next way of running it.
constexpr std::array<std::string_view, 4> terminalRequests = {"not a tty", "no tty present",
                                                               "inappropriate ioctl for device",
                                                               "a terminal is required"};

std::string asciiLowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A descriptor that is closed, and a temporary file that is removed, on every way out.
class TemporaryFile {
 public:
  TemporaryFile(ShellTempDirectory& dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    dir_.remove(name_);
  }

  void create(mode_t mode) { fd_ = dir_.createFile(name_, mode); }

  // A descriptor closed when it goes.
  class Descriptor {
   public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
      if (fd_ >= 0) ::close(fd_);
    }

   private:
    int fd_;
  };
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  std::string path() const { return dir_.pathOf(name_); }

 private:
  ShellTempDirectory& dir_;
  std::string name_;
  int fd_ = -1;
};

struct CapturedBytes {
  std::string bytes;
  bool truncated = false;
};

// The first `limit` bytes of an open file, read without moving its offset.
CapturedBytes readPrefix(int fd, std::size_t limit) {
  CapturedBytes out;
  if (fd < 0) return out;
  out.bytes.resize(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::pread(fd, out.bytes.data() + filled, limit - filled, static_cast<off_t>(filled));
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  out.bytes.resize(filled);
  struct stat st {};
  out.truncated = ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > filled;
  return out;
}

// Reads one of the runner's files by name; an absent or unreadable file gives nothing.
std::string readSmallFile(ShellTempDirectory& dir, const std::string& name, std::size_t limit) {
  const int fd = dir.openForReading(name);
  if (fd < 0) return {};
  std::string text = readPrefix(fd, limit).bytes;
  ::close(fd);
  return text;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "Cannot write the terminal script");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void failWith(std::string_view message) { throw ExecutorError::executionFailed(message); }

}  // namespace

std::string shellSingleQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string terminalScriptText(std::string_view shellPath, std::string_view command, std::string_view scriptPath,
                               std::string_view stdoutPath, std::string_view stderrPath,
                               std::string_view markerPath, std::string_view groupPath) {
  // The command runs in a shell of its own, so that whatever it does (exit, exec, set -e) ends
  // only that shell and the status is always recorded. Paths are quoted like everything else.
  const std::string partial = std::string(markerPath) + std::string(shell_texts::partialSuffix);
  const std::string script = shellSingleQuote(scriptPath);
  std::string s = "#!" + std::string(shellPath) + "\n";
  // The runner removes the script when it stops waiting; a terminal that starts it later runs
  // nothing (the outputs would no longer have a reader).
  s += "[ -e " + script + " ] || exit 0\n";
  // The process group, for the runner to end the command with when it stops waiting: the
  // fifth field of the process's stat line, the third after the parenthesised name.
  s += "read -r stat </proc/$$/stat && set -- ${stat##*) } && printf '%s\\n' \"$3\" >" + shellSingleQuote(groupPath) +
       "\n";
  s += shellSingleQuote(shellPath) + " -lc " + shellSingleQuote(command) + " >" + shellSingleQuote(stdoutPath) +
       " 2>" + shellSingleQuote(stderrPath) + "\n";
  s += "status=$?\n";
  s += "[ -e " + script + " ] || exit \"$status\"\n";
  // Written under another name and renamed, so the marker is never seen half-written.
  s += "printf '%s\\n' \"$status\" >" + shellSingleQuote(partial) + " && /bin/mv -f -- " + shellSingleQuote(partial) +
       " " + shellSingleQuote(markerPath) + "\n";
  s += "exit \"$status\"\n";
  return s;
}

std::optional<int32_t> parseMarkerStatus(std::string_view raw) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(raw);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool outputAsksForTerminal(const ShellCommandExecutionReport& report) {
  const std::string output = asciiLowercased(report.combinedOutput());
  return std::any_of(terminalRequests.begin(), terminalRequests.end(),
                     [&](std::string_view phrase) { return output.find(phrase) != std::string::npos; });
}

std::string keptShellBytes(std::string_view bytes) {
  if (text::isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 1;
    if ((lead >> 5) == 0x6) length = 2;
    if ((lead >> 4) == 0xE) length = 3;
    if ((lead >> 3) == 0x1E) length = 4;
    if (lead < 0x80 || (i + length <= bytes.size() && length > 1 && text::isValidUTF8(bytes.substr(i, length)))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // A byte that starts no UTF-8 character: read as Latin-1, so a program that writes a
      // legacy encoding still reads right and no byte of its output is lost.
      text::appendUTF8(out, lead);
      ++i;
    }
  }
  return out;
}

std::string shellOutputText(std::string_view bytes, bool truncated) {
  // Drop a code point that the read limit cut in two; it is not the program's fault.
  if (truncated) bytes = bytes.substr(0, text::utf8PrefixLength(bytes, bytes.size(), text::TextEnd::cutOff));
  return normalizedShellOutput(keptShellBytes(bytes), truncated);
}

SystemShellCommandRunner::SystemShellCommandRunner(std::unique_ptr<platform::ProcessRunner> processes,
                                                   std::unique_ptr<platform::TerminalLauncher> terminals,
                                                   ShellCommandRunnerSettings settings)
    : processes_(std::move(processes)),
      terminals_(std::move(terminals)),
      settings_(std::move(settings)),
      files_(settings_.temporaryBase, settings_.staleFileAge) {
  try {
    files_.path();  // makes the directory and sweeps what an earlier run left there
  } catch (const std::exception&) {
    // Reported by the first attempt that needs the directory.
  }
}

void SystemShellCommandRunner::runShellCommand(const std::string& command,
                                               const std::function<void(ShellCommandExecutionReport)>& record,
                                               std::stop_token stop) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(command);
  if (trimmed.empty()) throw ExecutorError::missingInput(executor_texts::commandMissing);

  // Returns true when the escalation is over with success; throws when it is over with failure.
  auto settle = [&](const Attempt& attempt, bool last) {
    record(attempt.report);
    if (attempt.stopped) failWith(executor_texts::stoppedBeforeFinished);
    if (attempt.report.exitStatus == 0) return true;
    // A command that ran and failed is not repeated: running it again would repeat its effects
    // and only give the same answer. A time-out or a request for a terminal is a reason to
    // try the next way.
    if (last || !(attempt.timedOut || outputAsksForTerminal(attempt.report))) {
      failWith(attempt.report.failureSummary());
    }
    return false;
  };
  auto checkStop = [&] {
    if (stop.stop_requested()) failWith(executor_texts::stoppedBeforeFinished);
  };

  checkStop();
  if (settle(runShellProcess(trimmed, Mode::background, settings_.backgroundTimeout, stop), false)) return;
  checkStop();
  if (settle(runShellProcess(trimmed, Mode::pty, settings_.ptyTimeout, stop), false)) return;
  checkStop();
  settle(runInVisibleTerminal(trimmed, stop), true);
}

SystemShellCommandRunner::Attempt SystemShellCommandRunner::runShellProcess(const std::string& command, Mode mode,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::stop_token stop) {
  const bool pty = mode == Mode::pty;
  platform::ProcessRequest request;
  request.arguments = {settings_.shellPath, "-lc", command};
  request.pseudoTerminal = pty;
  request.outputLimit = settings_.outputReadLimit;
  request.timeout = timeout;
  request.killGrace = settings_.killGrace;

  // The outputs come through pipes (or the terminal) and are read while the command runs: only
  // their beginnings are kept, so a command that prints without end fills nothing.
  platform::ProcessOutcome outcome;
  try {
    outcome = processes_->run(request, stop);
  } catch (const platform::ProcessLaunchError& e) {
    failWith(e.what());
  }

  Attempt attempt;
  attempt.timedOut = outcome.timedOut;
  attempt.stopped = outcome.stopped;
  attempt.report.command = command;
  attempt.report.mode = pty ? Mode::pty : Mode::background;
  attempt.report.exitStatus = outcome.exitStatus;
  attempt.report.standardOutput = shellOutputText(outcome.standardOutput, outcome.standardOutputTruncated);
  attempt.report.standardError = shellOutputText(outcome.standardError, outcome.standardErrorTruncated);
  return attempt;
}

SystemShellCommandRunner::Attempt SystemShellCommandRunner::runInVisibleTerminal(const std::string& command,
                                                                                 std::stop_token stop) {
  const std::string stem = std::string(shell_texts::terminalFilePrefix) + Uuid::random().text();
  const std::string markerName = stem + std::string(shell_texts::terminalMarkerSuffix);
  // Declared first so they are removed last; all of them go on every way out, also after a
  // wait that ended without a marker (the script then leaves nothing behind either).
  TemporaryFile partial(files_, markerName + std::string(shell_texts::partialSuffix));
  TemporaryFile marker(files_, markerName);
  TemporaryFile group(files_, stem + std::string(shell_texts::terminalGroupSuffix));
  TemporaryFile out(files_, stem + std::string(shell_texts::terminalStdoutSuffix));
  TemporaryFile err(files_, stem + std::string(shell_texts::terminalStderrSuffix));
  TemporaryFile script(files_, stem + std::string(shell_texts::terminalScriptSuffix));

  // The outputs are named pipes read while the command runs, so that only their beginnings are
  // kept. Our own writing ends keep them from reading as ended before the command opens them.
  std::optional<platform::BoundedOutput> outReader;
  std::optional<platform::BoundedOutput> errReader;
  std::optional<TemporaryFile::Descriptor> outKeeper;
  std::optional<TemporaryFile::Descriptor> errKeeper;
  std::unique_ptr<platform::TerminalWindow> window;
  try {
    const ShellTempDirectory::Fifo o = files_.createFifo(out.name(), 0600);
    outReader.emplace(o.readEnd, settings_.outputReadLimit);
    outKeeper.emplace(o.writeEnd);
    const ShellTempDirectory::Fifo e = files_.createFifo(err.name(), 0600);
    errReader.emplace(e.readEnd, settings_.outputReadLimit);
    errKeeper.emplace(e.writeEnd);
    group.create(0600);
    script.create(0700);
    writeAll(script.fd(), terminalScriptText(settings_.shellPath, command, script.path(), out.path(), err.path(),
                                             marker.path(), group.path()));
    window = terminals_->open({settings_.shellPath, script.path()});
  } catch (const ExecutorError&) {
    throw;
  } catch (const std::exception& e) {
    failWith(e.what());
  }
  platform::BoundedOutput* const outputs[] = {&*outReader, &*errReader};

  // A marker counts once its line is complete; the script renames it into place whole, and the
  // line end guards against any other writer.
  auto markerText = [&] { return readSmallFile(files_, marker.name(), 64); };
  auto markerComplete = [&] {
    const std::string m = markerText();
    return !m.empty() && m.back() == '\n';
  };

  Attempt attempt;
  const SteadyTime deadline = std::chrono::steady_clock::now() + settings_.markerWait;
  SteadyTime nextLook = std::chrono::steady_clock::now();
  for (;;) {
    SteadyTime now = std::chrono::steady_clock::now();
    if (now >= nextLook) {
      if (markerComplete()) break;
      if (window->failed()) {
        if (files_.exists(marker.name())) break;
        failWith(shell_texts::terminalLaunchFailed);
      }
      if (stop.stop_requested()) {
        attempt.stopped = true;
        break;
      }
      now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        attempt.timedOut = true;
        break;
      }
      nextLook = std::min<SteadyTime>(now + settings_.markerPollInterval, deadline);
    }
    platform::waitForOutput(outputs, nextLook - now, stop);
  }

  std::optional<std::string_view> note;
  if (attempt.timedOut || attempt.stopped) {
    // The command would go on in its window with nobody waiting for it: end it.
    const bool ended = endTerminalCommand(readSmallFile(files_, group.name(), 64), outputs);
    if (!ended) {
      note = shell_texts::terminalCommandNotStarted;
    } else {
      note = attempt.stopped ? shell_texts::terminalCommandEndedOnStop : shell_texts::terminalCommandEndedAfterTimeOut;
    }
  }
  // The command has ended; what still holds the pipes open is something it left running, and
  // its output (dropped from here on) is no part of the answer.
  outKeeper.reset();
  errKeeper.reset();
  platform::drainUntilQuiet(outputs, terminalQuietTime, terminalDrainCap);

  attempt.report.command = command;
  attempt.report.mode = Mode::visibleTerminal;
  attempt.report.exitStatus = parseMarkerStatus(markerText()).value_or(noMarkerStatus);
  attempt.report.standardOutput = shellOutputText(outReader->bytes(), outReader->truncated());
  attempt.report.standardError = shellOutputText(errReader->bytes(), errReader->truncated());
  if (note) {
    if (!attempt.report.standardError.empty()) attempt.report.standardError += '\n';
    attempt.report.standardError += *note;
  }
  return attempt;
}

bool SystemShellCommandRunner::endTerminalCommand(std::string_view groupText,
                                                  std::span<platform::BoundedOutput* const> outputs) {
  const std::optional<int32_t> parsed = parseMarkerStatus(groupText);
  if (groupText.empty() || groupText.back() != '\n' || !parsed) return false;
  const pid_t groupId = static_cast<pid_t>(*parsed);
  // Never a group of ours, nor the special values kill() gives a meaning of their own.
  if (groupId <= 1 || groupId == ::getpgrp()) return false;
  if (::kill(-groupId, SIGTERM) != 0) return errno != ESRCH ? false : true;
  const SteadyTime graceEnd = std::chrono::steady_clock::now() + settings_.killGrace;
  while (std::chrono::steady_clock::now() < graceEnd) {
    if (::kill(-groupId, 0) != 0 && errno == ESRCH) return true;
    platform::waitForOutput(outputs, groupPollInterval, {});
  }
  ::kill(-groupId, SIGKILL);
  return true;
}

}  // namespace kestrune
