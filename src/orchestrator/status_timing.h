#pragma once

// How long each tracked status phase of a run lasted. Every write of the status title passes
// through StepTimingRecord::noteStatusTitle: a change to a tracked title opens an entry, the next
// change of the trimmed title closes it with the step number and the detail current at that
// moment. The record is emptied at each run start and closed and discarded at each run end;
// nothing else in the program reads it.
//
// Threads: each store here has its own mutex, held only for one read-modify-write and never
// while another of these locks (or the decision module's cache-usage lock) is taken.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/decision/usage_records.h"
#include "foundation/clock.h"

namespace kestrune {

// Trims the title and tests it against the seven tracked titles (case-sensitive).
bool isTrackedCommandStepTitle(std::string_view title);
// The category of an entry: from the title's table row, from the detail's value for the model
// step, the title in lower case otherwise.
std::string classifyCommandStepTitle(std::string_view title, const std::optional<std::string>& detail);
// The value that a status detail carries after one of the two category markers (letter case
// ignored), cut at the separator and trimmed; nothing when neither marker yields a non-empty
// value.
std::optional<std::string> commandStepDetailValue(std::string_view detail);

struct CommandStepTimingEntry {
  int64_t index = 0;      // the step number when the entry closed, never below 0
  std::string title;      // trimmed
  std::string category;
  double seconds = 0;     // never below 0 for entries closed by a title change
  std::optional<CacheUsageSample> cacheUsage;
  SystemTime startedAt;

  bool operator==(const CommandStepTimingEntry&) const = default;
};

// The model labels of the current run.
using CommandStepTimingModelState = std::array<std::string, 4>;

// A timing measured outside the run engine, waiting for the next run end.
struct ExternalCommandTimingSample {
  std::string label;
  std::string note;  // carried along; the record does not use it
  double seconds = 0;
  SystemTime startedAt;
};

class ExternalTimingSampleQueue {
 public:
  void push(ExternalCommandTimingSample sample);
  // Takes the whole queue and leaves an empty one.
  std::vector<ExternalCommandTimingSample> takeAll();

 private:
  std::mutex lock_;
  std::vector<ExternalCommandTimingSample> samples_;
};

// Cache-usage samples waiting under a label until a run end takes the first one of the label.
class QueuedCacheUsageSamples {
 public:
  void enqueue(const std::string& label, CacheUsageSample sample);
  // Removes and returns the first sample queued under the label.
  std::optional<CacheUsageSample> takeFirstQueued(const std::string& label);

 private:
  std::mutex lock_;
  std::map<std::string, std::deque<CacheUsageSample>> samples_;
};

// The process-wide stores, created on first use.
ExternalTimingSampleQueue& externalCommandTimingSamples();
QueuedCacheUsageSamples& queuedCacheUsageSamples();
std::optional<CacheUsageSample> takeFirstQueued(const std::string& label);

class StepTimingRecord {
 public:
  struct Sources {
    const Clock* clock = nullptr;                       // none: the system clock
    ExternalTimingSampleQueue* samples = nullptr;       // none: the process-wide queue
    QueuedCacheUsageSamples* cacheUsage = nullptr;      // none: the process-wide store
    CacheUsageRecord* decisionCacheUsage = nullptr;     // none: the decision module's list
  };

  StepTimingRecord() : StepTimingRecord(Sources{}) {}
  explicit StepTimingRecord(Sources sources);

  // The hook of every title write. stepNumber and detail are the published values at the
  // moment of the write (the detail that went with the old title).
  void noteStatusTitle(std::string_view oldTitle, std::string_view newTitle, int64_t stepNumber,
                       const std::optional<std::string>& detail);
  // Closes the running entry, if any, at `now`.
  void finish(SystemTime now, int64_t stepNumber, const std::optional<std::string>& detail);
  // Run start: no running entry, no entries, the decision module's cache-usage list emptied,
  // the four model labels set.
  void reset();
  // Run end: closes the running entry, adds one entry per queued external sample, then empties
  // the record and clears the labels. Returns the record as it stood before it was emptied.
  std::vector<CommandStepTimingEntry> recordSample(int64_t stepNumber, const std::optional<std::string>& detail);

  std::vector<CommandStepTimingEntry> entries() const;
  std::optional<std::string> activeTitle() const;
  std::optional<SystemTime> activeSince() const;
  std::optional<CommandStepTimingModelState> models() const;

 private:
  void closeLocked(SystemTime now, int64_t stepNumber, const std::optional<std::string>& detail);

  const Clock& clock_;
  ExternalTimingSampleQueue& samples_;
  QueuedCacheUsageSamples& cacheUsage_;
  CacheUsageRecord& decisionCacheUsage_;

  mutable std::mutex lock_;
  std::optional<std::string> activeTitle_;
  std::optional<SystemTime> startedAt_;
  std::vector<CommandStepTimingEntry> timings_;
  std::optional<CommandStepTimingModelState> models_;
};

}  // namespace kestrune
