#pragma once

// One attempt of a shell command: how it ran, its exit status and its normalised output. The
// executor keeps one per attempt until the task loop takes them for the next request. Also the
// texts made from attempts: the failure summary that ends an escalation, and the shell context
// that tells the next decision turn what the commands printed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The largest number of user-perceived characters kept of a command or of one output.
inline constexpr std::size_t shellReportTextLimit = 1600;

struct ShellCommandExecutionReport {
  enum class Mode { background, pty, visibleTerminal };

  std::string command;  // the trimmed command
  Mode mode = Mode::background;
  std::int32_t exitStatus = 0;  // 0 means success
  // stdout and stderr are macros of the C library, hence the longer names.
  std::string standardOutput;
  std::string standardError;

  static std::string_view rawValue(Mode mode);
  // Exact, case-sensitive match of the three raw values.
  static std::optional<Mode> modeFromRawValue(std::string_view raw);

  // Both outputs that are not blank, joined by a line feed, trimmed.
  std::string combinedOutput() const;
  // The message of the error that ends a failed escalation.
  std::string failureSummary() const;
  // This attempt's section of the shell context.
  std::string contextText() const;
};

// Trimmed of white space and line breaks; more than shellReportTextLimit characters become the
// first shellReportTextLimit followed by "…". `truncated` says the text is only the beginning of
// a longer output: the ellipsis then marks the cut even when the beginning is short.
std::string normalizedShellOutput(std::string_view text, bool truncated = false);

// The shell context for the reports, in order; the empty text for no reports.
std::string shellReportsContextText(const std::vector<ShellCommandExecutionReport>& reports);

}  // namespace kestrune
