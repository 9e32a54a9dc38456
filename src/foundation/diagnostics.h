#pragma once

// Diagnostic lines, the time-stamp text inside them, and the assistant report that carries a
// model's user-facing text to the chat window on the main thread.

#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace kestrune {

enum class LogChannel { u = 0, s = 1, l = 2, e = 3 };

// The channel's marker: its coloured circle and one space.
std::string logChannelMarker(LogChannel channel);
std::string_view logChannelTag(LogChannel channel);

// Marker, "[", tag, "] ", then the message cleaned by cleanLogMessage.
std::string formatLogLine(LogChannel channel, std::string_view message);

// The message without code fences, with CR, LF and tab each as one space, trimmed of white space
// and line breaks.
std::string cleanLogMessage(std::string_view message);

// Removes every "```json" and then every "```"; nothing else changes.
std::string stripJSONFences(std::string_view text);

// "HH:mm:ss.SSS" of the instant in the local time zone, independent of the user's locale.
std::string timestampString(SystemTime time);

// The sink for finished diagnostic lines. It writes nothing; a developer can see the lines on
// standard error by setting KESTRUNE_DIAGNOSTICS=1.
void writeDiagnosticLine(std::string_view line);

// Convenience: formatLogLine and writeDiagnosticLine.
void diagnostic(LogChannel channel, std::string_view message);

// Writes the text and a line feed to standard error in one write.
void writeToStandardError(std::string_view text);

// A report for the chat window.
struct AssistantReport {
  std::string title;
  std::string text;
  SystemTime timestamp;
};

// Trims title and text; when neither is empty, schedules delivery of the report to every
// observer on the main dispatcher and returns at once. Reports arrive in posting order.
void postAssistantReport(std::string_view title, std::string_view text, SystemTime timestamp);

using AssistantReportObserver = std::function<void(const AssistantReport&)>;
// Registers an observer (called on the main thread); returns a token for removal.
int addAssistantReportObserver(AssistantReportObserver observer);
void removeAssistantReportObserver(int token);

}  // namespace kestrune
