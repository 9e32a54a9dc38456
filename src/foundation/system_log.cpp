/*
 * Routes every Logger through one process-wide sink pointer, falling back to a lazily made
 * SyslogSink when none is installed. Logger::log enforces the byte limit by cutting a long message
 * on a UTF-8 character boundary and appending a mark with the full size, so the written entry
 * never exceeds the limit.
 */
#include "foundation/system_log.h"

#include <syslog.h>

#include <atomic>
#include <string>

#include "foundation/numbers.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

std::atomic<SystemLogSink*> g_sink{nullptr};

SystemLogSink& defaultSink() {
  static SyslogSink sink;
  return sink;
}

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  // Reached only for a value outside the enumerators; such a level is logged as info.
  return LOG_INFO;
}

}  // namespace

void SyslogSink::write(LogLevel level, std::string_view category, std::string_view message) {
  static std::once_flag once;
  // openlog runs exactly once even across threads; LOG_NDELAY opens the connection immediately
  // rather than on the first message.
  std::call_once(once, [] { openlog("Kestrune", LOG_PID | LOG_NDELAY, LOG_USER); });
  // The precision-limited %.*s prints string views that need not end in NUL.
  syslog(priorityOf(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
         static_cast<int>(message.size()), message.data());
}

void RecordingLogSink::write(LogLevel level, std::string_view category, std::string_view message) {
  std::lock_guard lock(mutex_);
  entries_.push_back({level, std::string(category), std::string(message)});
}

std::vector<RecordingLogSink::Entry> RecordingLogSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void Logger::log(LogLevel level, std::string_view message) const {
  SystemLogSink* sink = g_sink.load();
  SystemLogSink& target = sink != nullptr ? *sink : defaultSink();
  if (message.size() <= kMessageByteLimit) {
    target.write(level, category_, message);
    return;
  }
  // The mark's length is taken off the budget: for a 10000-byte message the mark is 29 bytes, so
  // at most 4067 bytes of text are kept and the entry stays within 4096.
  const std::string mark = "… [cut, " + numbers::integerText(static_cast<unsigned long long>(message.size())) +
                           " bytes in all]";
  std::string cut(message.substr(0, text::utf8PrefixLength(message, kMessageByteLimit - mark.size())));
  cut += mark;
  target.write(level, category_, cut);
}

void Logger::setSink(SystemLogSink* sink) { g_sink.store(sink); }

const Logger& taskLoopLogger() {
  static const Logger logger("task-orchestrate");  // 16 characters
  return logger;
}

const Logger& executorLogger() {
  static const Logger logger("exec-actions");  // 12 characters
  return logger;
}

}  // namespace kestrune
