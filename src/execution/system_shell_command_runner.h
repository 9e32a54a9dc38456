#pragma once

// The shell command runner of the real desktop: a shellCommand action runs in the background
// first, then under a pseudo-terminal, then in a visible terminal window, and every attempt
// that runs to its end leaves one report for the next decision request.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "execution/shell_command_report.h"
#include "execution/shell_command_runner.h"
#include "execution/shell_temp_directory.h"
#include "foundation/clock.h"
#include "platform/process_output.h"
#include "platform/process.h"
#include "platform/terminal_launcher.h"

namespace kestrune {

struct ShellCommandRunnerSettings {
  std::string shellPath = "/bin/bash";
  std::chrono::milliseconds backgroundTimeout{8000};
  std::chrono::milliseconds ptyTimeout{20000};
  // How long the visible-terminal attempt waits for the command's completion marker, and how
  // often it looks.
  std::chrono::milliseconds markerWait{12000};
  std::chrono::milliseconds markerPollInterval{200};
  // Between SIGTERM and SIGKILL when an attempt runs out of time.
  std::chrono::milliseconds killGrace{2000};
  // The most bytes of one output that are read; normalisation keeps far fewer characters.
  std::size_t outputReadLimit = 256 * 1024;
  // Where the private directory for temporary files goes (empty: the default) and when a file
  // left there counts as stale.
  std::filesystem::path temporaryBase;
  std::chrono::minutes staleFileAge{10};
};

class SystemShellCommandRunner final : public ShellCommandRunner {
 public:
  using Mode = ShellCommandExecutionReport::Mode;

  // One attempt: its report and how its wait ended.
  struct Attempt {
    ShellCommandExecutionReport report;
    bool timedOut = false;
    bool stopped = false;
  };

  // Sweeps temporary files that an earlier run left behind.
  SystemShellCommandRunner(std::unique_ptr<platform::ProcessRunner> processes,
                           std::unique_ptr<platform::TerminalLauncher> terminals,
                           ShellCommandRunnerSettings settings = {});

  // Runs one shellCommand action and hands each attempt's report to `record` before the next
  // attempt starts. Returns when an attempt succeeds. Throws ExecutorError: missing input for a
  // blank command; execution failed when an attempt cannot be started, when a stop request ends
  // it, or with the last report's failure summary when the command failed. Only a time-out or output that asks for a
  // terminal leads to the next attempt: a command that simply failed runs once.
  void runShellCommand(const std::string& command, const std::function<void(ShellCommandExecutionReport)>& record,
                       std::stop_token stop) override;

  // The background (or, with Mode::pty, pseudo-terminal) attempt. Throws ExecutorError when the
  // shell cannot be started.
  Attempt runShellProcess(const std::string& command, Mode mode, std::chrono::milliseconds timeout,
                          std::stop_token stop = {});
  // The visible-terminal attempt. Throws ExecutorError when no window can run the command.
  Attempt runInVisibleTerminal(const std::string& command, std::stop_token stop = {});

  ShellTempDirectory& temporaryFiles() { return files_; }

 private:
  // Ends the process group that a visible-terminal script recorded (the script and the command
  // it runs): SIGTERM, then SIGKILL after the grace. False when no group was recorded.
  bool endTerminalCommand(std::string_view groupText, std::span<platform::BoundedOutput* const> outputs);

  std::unique_ptr<platform::ProcessRunner> processes_;
  std::unique_ptr<platform::TerminalLauncher> terminals_;
  ShellCommandRunnerSettings settings_;
  ShellTempDirectory files_;
};

// POSIX shell single-quoting: the text between single quotes, each ' written as '\''.
std::string shellSingleQuote(std::string_view text);

// The visible terminal's script: it records its process group in the group file, the command
// runs in a shell of its own with its outputs going to the two named pipes, and its status
// lands in the marker, written under a temporary name and renamed, unless the runner has given
// up and removed the script (which, removed before the script starts, runs nothing).
std::string terminalScriptText(std::string_view shellPath, std::string_view command, std::string_view scriptPath,
                               std::string_view stdoutPath, std::string_view stderrPath,
                               std::string_view markerPath, std::string_view groupPath);

// The status in a completion marker: optional sign, decimal digits, within 32 bits, after
// trimming; nullopt otherwise.
std::optional<int32_t> parseMarkerStatus(std::string_view text);

// Whether an attempt's output says that the command wanted a terminal.
bool outputAsksForTerminal(const ShellCommandExecutionReport& report);

// Makes report text of captured bytes: at most `limit` bytes were read (`truncated` when more
// existed); a code point cut at the end is dropped, ill-formed UTF-8 becomes U+FFFD, and the
// result is normalised.
std::string shellOutputText(std::string_view bytes, bool truncated);

}  // namespace kestrune
