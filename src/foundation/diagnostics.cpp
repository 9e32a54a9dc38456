/*
 * Formats diagnostic lines (channel marker, tag, cleaned message) and time stamps, and writes
 * bytes to standard error with raw write calls. Formatted lines reach standard error only when
 * KESTRUNE_DIAGNOSTICS is exactly "1", which is read once per process.
 */
#include "foundation/diagnostics.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "foundation/text.h"

namespace kestrune {
namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  // Searching resumes after the inserted text, so a replacement that contains the searched text
  // does not loop.
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Left-pads with zeros to the width: 7 at width 2 gives "07", and longer numbers are kept whole.
void pad(std::string& out, long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string logChannelMarker(LogChannel channel) {
  switch (channel) {
    case LogChannel::u: return "\U0001F7E3 ";
    case LogChannel::s: return "\U0001F7E2 ";
    case LogChannel::l: return "\U0001F7E0 ";
    case LogChannel::e: return "\U0001F7E1 ";
  }
  return "";
}

std::string_view logChannelTag(LogChannel channel) {
  switch (channel) {
    case LogChannel::u: return "M11-U";
    case LogChannel::s: return "M11-S";
    case LogChannel::l: return "M11-L";
    case LogChannel::e: return "M11-E";
  }
  return "";
}

std::string stripJSONFences(std::string_view text) {
  std::string s(text);
  // "```json" has to go first; removing "```" first would leave a stray "json".
  replaceAll(s, "```json", "");
  replaceAll(s, "```", "");
  return s;
}

std::string cleanLogMessage(std::string_view message) {
  std::string cleaned = stripJSONFences(message);
  replaceAll(cleaned, "\r", " ");
  replaceAll(cleaned, "\n", " ");
  replaceAll(cleaned, "\t", " ");
  return text::trimWhitespaceAndNewlines(cleaned);
}

std::string formatLogLine(LogChannel channel, std::string_view message) {
  std::string line = logChannelMarker(channel);
  line += "[";
  line += logChannelTag(channel);
  line += "] ";
  line += cleanLogMessage(message);
  return line;
}

std::string timestampString(SystemTime time) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  // Before the epoch the remainder is negative: -1.5 s splits into -1 s and -500 ms, which is
  // borrowed to -2 s and 500 ms so the fields stay in range.
  if (millis < 0) {
    millis += 1000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // The reentrant form, so threads do not share a static result; the fields are then formatted by
  // hand rather than through a locale.
  localtime_r(&t, &tm);
  std::string out;
  pad(out, tm.tm_hour, 2);
  out += ':';
  pad(out, tm.tm_min, 2);
  out += ':';
  pad(out, tm.tm_sec, 2);
  out += '.';
  pad(out, static_cast<long>(millis), 3);
  return out;
}

void writeDiagnosticLine(std::string_view line) {
  // Read once, on the first call, by a thread-safe static; later changes to the variable are
  // ignored.
  static const bool enabled = [] {
    const char* v = std::getenv("KESTRUNE_DIAGNOSTICS");
    return v != nullptr && std::string_view(v) == "1";
  }();
  if (enabled) writeToStandardError(line);
}

void diagnostic(LogChannel channel, std::string_view message) { writeDiagnosticLine(formatLogLine(channel, message)); }

void writeToStandardError(std::string_view text) {
  // Appending the line feed to a copy lets the line and its newline go out in the same buffer.
  std::string line(text);
  line.push_back('\n');
  writeBytesToDescriptor(STDERR_FILENO, line);
}

void writeBytesToStandardError(std::string_view bytes) { writeBytesToDescriptor(STDERR_FILENO, bytes); }

void writeBytesToDescriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor left non-blocking by whoever opened it: wait until it takes more.
        pollfd out{fd, POLLOUT, 0};
        (void)::poll(&out, 1, -1);
        continue;
      }
      // Any other error drops the remaining bytes without reporting it.
      return;
    }
    // After a partial write, the unwritten rest is kept for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kestrune
