#pragma once

// Fixed texts of the shell runner and of the shell context sent with the next decision request.
// Their lengths are part of the contract with the rest of the system, hence the assertions.

#include <string_view>

namespace kestrune::shell_texts {

// Failure summary: "<opening><status><separator><output>" or "<opening><status><closing>".
inline constexpr std::string_view failureWithOutput = "Shell command failed with exit code ";
inline constexpr std::string_view failureSeparator = ": ";
inline constexpr std::string_view failureWithoutOutput = "Shell command failed silently, code ";
inline constexpr std::string_view failureClosing = ".";
static_assert(failureWithOutput.size() == 36 && failureSeparator.size() == 2);
static_assert(failureWithoutOutput.size() == 36 && failureClosing.size() == 1);

// Output files of a background attempt: prefix, upper-case UUID, suffix.
inline constexpr std::string_view stdoutFilePrefix = "kestrune-shell-stdout-";
inline constexpr std::string_view stderrFilePrefix = "kestrune-shell-stderr-";
inline constexpr std::string_view outputFileSuffix = ".txt";
static_assert(stdoutFilePrefix.size() == 22 && stderrFilePrefix.size() == 22 && outputFileSuffix.size() == 4);

// Files of a visible-terminal attempt: one prefix, one UUID, five suffixes. The two outputs are
// named pipes that the runner reads while it waits; the group file holds the process group of
// the script, which the runner ends when it stops waiting before the command has finished.
inline constexpr std::string_view terminalFilePrefix = "kestrune-terminal-task-";
inline constexpr std::string_view terminalScriptSuffix = ".sh";
inline constexpr std::string_view terminalStdoutSuffix = "-stdout.txt";
inline constexpr std::string_view terminalStderrSuffix = "-stderr.txt";
inline constexpr std::string_view terminalMarkerSuffix = "-status.txt";
inline constexpr std::string_view terminalGroupSuffix = "-group.txt";
// The marker is written under this extra suffix and then renamed into place.
inline constexpr std::string_view partialSuffix = ".part";
static_assert(terminalFilePrefix.size() == 23 && terminalScriptSuffix.size() == 3);
static_assert(terminalStdoutSuffix.size() == 11 && terminalStderrSuffix.size() == 11 &&
              terminalMarkerSuffix.size() == 11);

// The terminal emulator ended with a failure before the command finished.
inline constexpr std::string_view terminalLaunchFailed = "The terminal emulator could not run the command";
static_assert(terminalLaunchFailed.size() == 47);

// Added to the standard error of a visible-terminal attempt that ended without the command's
// status: the command was ended after the wait for it ran out, or because the run was stopped,
// or the terminal had not started it yet.
inline constexpr std::string_view terminalCommandEndedAfterTimeOut =
    "The command did not finish in time; it was ended.";
inline constexpr std::string_view terminalCommandEndedOnStop = "The run was stopped; the command was ended.";
inline constexpr std::string_view terminalCommandNotStarted = "The terminal did not start the command in time.";

// Shell context: opening, closing, one section per attempt, and the stand-in for an empty output.
inline constexpr std::string_view contextOpening = "<shell_context>\n";
inline constexpr std::string_view contextClosing = "\n</shell_context>";
static_assert(contextOpening.size() == 16 && contextClosing.size() == 17);
inline constexpr std::string_view sectionCommand = "[shell attempt]\ncommand: ";
inline constexpr std::string_view sectionMode = "\nmode of this run: ";
inline constexpr std::string_view sectionExitStatus = "\nexit status (0 = ok): ";
inline constexpr std::string_view sectionStdout = "\n--- standard output ---\n";
inline constexpr std::string_view sectionStderr = "\n----- stderr -----\n";
inline constexpr std::string_view sectionEnd = "\n[shell attempt ends here]";
static_assert(sectionCommand.size() == 25 && sectionMode.size() == 19 && sectionExitStatus.size() == 23);
static_assert(sectionStdout.size() == 25 && sectionStderr.size() == 20 && sectionEnd.size() == 26);
inline constexpr std::string_view emptyOutput = "(empty)";
static_assert(emptyOutput.size() == 7);

}  // namespace kestrune::shell_texts
