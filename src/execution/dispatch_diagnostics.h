#pragma once

// A shared record book of how actions reached their target applications: when the step run
// last made sure an application was active (its ensure record), and the scrolls sent to it
// since. It posts nothing and changes nothing on the desktop.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/action_vocabulary.h"
#include "foundation/clock.h"

namespace kestrune {

class DispatchDiagnostics {
 public:
  struct EnsureRecord {
    std::uint64_t uptimeNanoseconds = 0;
    std::string outcome;
    std::string frontmostBefore;
    std::string frontmostAfter;
    bool frontmostChanged = false;
    std::optional<std::uint32_t> detailCode;
  };

  struct DispatchProbe {
    int dispatchOrdinal = 1;       // dispatches noted so far + 1
    bool firstDispatch = true;     // nothing noted yet
    std::string msSinceEnsure;     // "%.1f" of the record's age in ms, or the placeholder
    std::string msSinceLastDispatch;
    std::string ensureOutcome;     // the record's first text, or the no-record text
    bool ensureFrontmostChanged = false;
    std::string ensureDetailCode;  // decimal, or "-"
  };

  // Prefix of keys for an application named by bundle identifier; the activation flow of the
  // step run builds its keys with it too, so both meet on one key.
  static constexpr std::string_view bundleKeyPrefix = "bid:";
  static constexpr std::string_view nameKeyPrefix = "app:";
  static constexpr std::string_view unknownTargetKey = "unknown";
  static constexpr std::string_view placeholder = "na";
  static constexpr std::string_view noRecord = "none";
  static_assert(bundleKeyPrefix.size() == 4 && nameKeyPrefix.size() == 4 && unknownTargetKey.size() == 7);
  static_assert(placeholder.size() == 2 && noRecord.size() == 4);

  // Uptime is read from the clock's steady time.
  explicit DispatchDiagnostics(const Clock& clock = Clock::system()) : clock_(clock) {}

  // The process-wide book, made on first use.
  static DispatchDiagnostics& shared();

  // Notes one dispatch for the key: its time, and one more in its count.
  void bumpCounters(const std::string& key);

  // Stores a new ensure record (stamped with the current uptime) and restarts the key's count.
  void recordEnsure(const std::string& key, std::string outcome, std::string frontmostBefore,
                    std::string frontmostAfter, bool frontmostChanged,
                    std::optional<std::uint32_t> detailCode = std::nullopt);

  DispatchProbe probe(const std::string& key) const;

  // Read access for tests and diagnostics.
  std::optional<EnsureRecord> ensureRecord(const std::string& key) const;
  int count(const std::string& key) const;
  std::optional<std::uint64_t> lastDispatchNanos(const std::string& key) const;

 private:
  std::uint64_t uptimeNanos() const;

  const Clock& clock_;
  mutable std::mutex lock_;
  std::map<std::string, EnsureRecord> ensureRecords_;
  std::map<std::string, std::uint64_t> lastDispatchNanos_;
  std::map<std::string, int> counts_;
};

// The diagnostics key of a scroll's target application: the bundle identifier when the
// parameters give one, else the application (or the fallback text), else a fixed default.
std::string scrollDispatchKey(std::string_view fallbackText, const ParameterMap& parameters);

}  // namespace kestrune
