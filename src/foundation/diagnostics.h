#pragma once

// Diagnostic lines and the time-stamp text inside them.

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

// Writes the bytes to standard error as they are, with write(2) alone: no stream, no lock and no
// allocation, so a signal handler may call it, and a thread held inside a stream cannot hold it.
void writeBytesToStandardError(std::string_view bytes);

// The same for any descriptor: every byte, through interruptions and a descriptor that is not
// blocking, until all are written or the descriptor fails.
void writeBytesToDescriptor(int fd, std::string_view bytes);

}  // namespace kestrune
