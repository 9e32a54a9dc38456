#include "execution/shell_command_report.h"

#include "execution/shell_texts.h"
#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {

namespace {

constexpr std::string_view ellipsis = "\u2026";

bool asciiEqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Captured output and the command are the model's or a program's text, and they sit inside the
// context block: anything that reads as the block's own opening or closing tag is escaped, so
// that output cannot end the block early or open a forged one.
std::string neutralizeContextTags(std::string_view s) {
  constexpr std::string_view tagName = "shell_context";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      std::size_t j = i + 1;
      if (j < s.size() && s[j] == '/') ++j;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
      if (asciiEqualIgnoringCase(s.substr(j, tagName.size()), tagName)) {
        out += "&lt;";
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string cappedSectionText(std::string_view text) {
  return neutralizeContextTags(normalizedShellOutput(text));
}

}  // namespace

std::string_view ShellCommandExecutionReport::rawValue(Mode mode) {
  switch (mode) {
    case Mode::background: return "background";
    case Mode::pty: return "pty";
    case Mode::visibleTerminal: return "visibleTerminal";
  }
  return "background";
}

std::optional<ShellCommandExecutionReport::Mode> ShellCommandExecutionReport::modeFromRawValue(std::string_view raw) {
  for (Mode m : {Mode::background, Mode::pty, Mode::visibleTerminal}) {
    if (rawValue(m) == raw) return m;
  }
  return std::nullopt;
}

std::string ShellCommandExecutionReport::combinedOutput() const {
  std::string joined;
  for (const std::string* part : {&standardOutput, &standardError}) {
    if (text::isBlank(*part)) continue;
    if (!joined.empty()) joined += '\n';
    joined += *part;
  }
  return text::trimWhitespaceAndNewlines(joined);
}

std::string ShellCommandExecutionReport::failureSummary() const {
  const std::string output = combinedOutput();
  const std::string status = numbers::integerText(static_cast<long long>(exitStatus));
  if (!output.empty()) {
    return std::string(shell_texts::failureWithOutput) + status + std::string(shell_texts::failureSeparator) + output;
  }
  return std::string(shell_texts::failureWithoutOutput) + status + std::string(shell_texts::failureClosing);
}

std::string ShellCommandExecutionReport::contextText() const {
  // The stand-in replaces only an output that is empty as it stands; white space alone trims
  // to the empty text and is shown as such.
  auto output = [](const std::string& s) {
    return cappedSectionText(s.empty() ? shell_texts::emptyOutput : std::string_view(s));
  };
  std::string out;
  out += shell_texts::sectionCommand;
  out += cappedSectionText(command);
  out += shell_texts::sectionMode;
  out += rawValue(mode);
  out += shell_texts::sectionExitStatus;
  out += numbers::integerText(static_cast<long long>(exitStatus));
  out += shell_texts::sectionStdout;
  out += output(standardOutput);
  out += shell_texts::sectionStderr;
  out += output(standardError);
  out += shell_texts::sectionEnd;
  return out;
}

std::string normalizedShellOutput(std::string_view input, bool truncated) {
  std::string trimmed = text::trimWhitespaceAndNewlines(input);
  if (trimmed.empty()) return truncated ? std::string(ellipsis) : std::string();
  if (text::graphemeCount(trimmed) > shellReportTextLimit) {
    return text::graphemePrefix(trimmed, shellReportTextLimit) + std::string(ellipsis);
  }
  if (truncated) trimmed += ellipsis;
  return trimmed;
}

std::string shellReportsContextText(const std::vector<ShellCommandExecutionReport>& reports) {
  if (reports.empty()) return {};
  std::string out(shell_texts::contextOpening);
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i > 0) out += '\n';
    out += reports[i].contextText();
  }
  out += shell_texts::contextClosing;
  return out;
}

}  // namespace kestrune
