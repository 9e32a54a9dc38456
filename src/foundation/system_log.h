#pragma once

// The system log: syslog(3) with ident "Kestrune" (journald collects it). Loggers carry a
// category; entries are written by the task loop and the executor with their own messages.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

enum class LogLevel { debug, info, notice, error, fault };

class SystemLogSink {
 public:
  virtual ~SystemLogSink() = default;
  virtual void write(LogLevel level, std::string_view category, std::string_view message) = 0;
};

class SyslogSink final : public SystemLogSink {
 public:
  void write(LogLevel level, std::string_view category, std::string_view message) override;
};

class RecordingLogSink final : public SystemLogSink {
 public:
  struct Entry {
    LogLevel level;
    std::string category;
    std::string message;
  };
  void write(LogLevel level, std::string_view category, std::string_view message) override;
  std::vector<Entry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// A logger: a category on the shared sink. Copies share the sink.
class Logger {
 public:
  // The most bytes of a message an entry carries. The system log loses an entry far longer than
  // this whole, and a message can carry a backend's error answer of megabytes: a longer message
  // is cut on a whole UTF-8 character, and the cut is marked with the message's full size.
  static constexpr std::size_t kMessageByteLimit = 4096;

  explicit Logger(std::string category) : category_(std::move(category)) {}
  const std::string& category() const { return category_; }
  void log(LogLevel level, std::string_view message) const;
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }

  // The sink every logger writes to: syslog unless a test installs another.
  static void setSink(SystemLogSink* sink);

 private:
  std::string category_;
};

// The two process-wide loggers, made once on first use.
const Logger& taskLoopLogger();
const Logger& executorLogger();

}  // namespace kestrune
