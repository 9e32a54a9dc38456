/*
 * Measures how long tracked status titles stay current and gathers these spans, with timings
 * queued from outside, into one list per run. StepTimingRecord holds at most one open entry (title
 * and start time) under its mutex. noteStatusTitle closes that entry and opens a new one for a
 * tracked title, and finish only closes it. recordSample also closes it, then drains the external
 * queue and pairs each sample with the first cache-usage sample queued under its label. The two
 * process-wide stores are shared by every record built without its own Sources.
 */
#include "orchestrator/status_timing.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "foundation/text.h"
#include "orchestrator/orchestrator_texts.h"

namespace kestrune {
namespace {

namespace T = OrchestratorTexts;

// The model step's title: its category comes from the detail when the detail names one.
constexpr std::string_view kModelStepTitle = "MODUL 01";

// One row of the tracked-title table; an empty category makes classifyCommandStepTitle take the
// category from the detail.
struct TrackedTitle {
  std::string_view title;
  std::string_view category;  // empty: from the detail
};

constexpr std::array<TrackedTitle, 7> kTrackedTitles = {{
    {kModelStepTitle, {}},
    {"UI", T::timingCategoryUiStep},
    {"UI fertig", T::timingCategoryUiStep},
    {"Retry", T::timingCategoryChecking},
    {"Step-Verify", T::timingCategoryChecking},
    {"Memory", T::timingCategoryMemory},
    {"User gefragt", T::timingCategoryUser},
}};

const TrackedTitle* trackedTitle(std::string_view trimmed) {
  for (const TrackedTitle& row : kTrackedTitles) {
    if (row.title == trimmed) return &row;
  }
  return nullptr;
}

// The cast to unsigned char comes first because std::tolower is undefined for negative char
// values.
char asciiLower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The first occurrence of an ASCII needle, ignoring ASCII letter case.
std::size_t findIgnoringCase(std::string_view haystack, std::string_view needle) {
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char a, char b) { return asciiLower(a) == asciiLower(b); });
  // An empty needle is found at 0, since std::search returns the start for it; otherwise reaching
  // the end means no match.
  return it == haystack.end() && !needle.empty() ? std::string_view::npos
                                                 : static_cast<std::size_t>(it - haystack.begin());
}

}  // namespace

bool isTrackedCommandStepTitle(std::string_view title) {
  return trackedTitle(text::trimWhitespaceAndNewlines(title)) != nullptr;
}

std::optional<std::string> commandStepDetailValue(std::string_view detail) {
  // The long marker is tried first, so a detail holding both takes its value from the long one; a
  // marker followed only by blanks falls through to the next marker.
  for (std::string_view marker : {T::timingDetailMarkerLong, T::timingDetailMarkerShort}) {
    const std::size_t at = findIgnoringCase(detail, marker);
    if (at == std::string_view::npos) continue;
    std::string_view rest = detail.substr(at + marker.size());
    const std::size_t cut = rest.find(T::timingDetailSeparator);
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::string value = text::trimWhitespaceAndNewlines(rest);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::string classifyCommandStepTitle(std::string_view title, const std::optional<std::string>& detail) {
  const std::string trimmedTitle = text::trimWhitespaceAndNewlines(title);
  const std::string trimmedDetail = text::trimWhitespaceAndNewlines(detail.value_or(""));
  if (const TrackedTitle* row = trackedTitle(trimmedTitle)) {
    if (!row->category.empty()) return std::string(row->category);
    // Only the model-step row has an empty category; when its detail yields no marker value, the
    // category is the lower-cased title.
    if (auto value = commandStepDetailValue(trimmedDetail)) return *value;
    return text::lowercased(trimmedTitle);
  }
  // An untracked title, which closeLocked never receives but a direct caller may pass, gets its
  // lower-case form; a blank one gets the fixed empty-title category.
  if (trimmedTitle.empty()) return std::string(T::timingCategoryEmptyTitle);
  return text::lowercased(trimmedTitle);
}

void ExternalTimingSampleQueue::push(ExternalCommandTimingSample sample) {
  std::lock_guard guard(lock_);
  samples_.push_back(std::move(sample));
}

std::vector<ExternalCommandTimingSample> ExternalTimingSampleQueue::takeAll() {
  std::vector<ExternalCommandTimingSample> taken;
  std::lock_guard guard(lock_);
  // The swap under the lock returns the filled vector and leaves the queue empty, so a concurrent
  // push lands in this batch or the next.
  taken.swap(samples_);
  return taken;
}

void QueuedCacheUsageSamples::enqueue(const std::string& label, CacheUsageSample sample) {
  std::lock_guard guard(lock_);
  samples_[label].push_back(sample);
}

std::optional<CacheUsageSample> QueuedCacheUsageSamples::takeFirstQueued(const std::string& label) {
  std::lock_guard guard(lock_);
  const auto it = samples_.find(label);
  if (it == samples_.end() || it->second.empty()) return std::nullopt;
  CacheUsageSample first = it->second.front();
  it->second.pop_front();
  // Each label is served first in, first out; an emptied label is erased, so the map holds only
  // labels with waiting samples.
  if (it->second.empty()) samples_.erase(it);
  return first;
}

ExternalTimingSampleQueue& externalCommandTimingSamples() {
  static ExternalTimingSampleQueue queue;
  return queue;
}

QueuedCacheUsageSamples& queuedCacheUsageSamples() {
  static QueuedCacheUsageSamples store;
  return store;
}

std::optional<CacheUsageSample> takeFirstQueued(const std::string& label) {
  return queuedCacheUsageSamples().takeFirstQueued(label);
}

// Each source that is not given binds to its process-wide default; the references are fixed for
// the record's lifetime, so given objects must outlive it.
StepTimingRecord::StepTimingRecord(Sources sources)
    : clock_(sources.clock != nullptr ? *sources.clock : Clock::system()),
      samples_(sources.samples != nullptr ? *sources.samples : externalCommandTimingSamples()),
      cacheUsage_(sources.cacheUsage != nullptr ? *sources.cacheUsage : queuedCacheUsageSamples()),
      decisionCacheUsage_(sources.decisionCacheUsage != nullptr ? *sources.decisionCacheUsage
                                                                : cacheUsageSamples()) {}

void StepTimingRecord::noteStatusTitle(std::string_view oldTitle, std::string_view newTitle, int64_t stepNumber,
                                       const std::optional<std::string>& detail) {
  std::string trimmedOld = text::trimWhitespaceAndNewlines(oldTitle);
  std::string trimmedNew = text::trimWhitespaceAndNewlines(newTitle);
  // Comparing trimmed titles means a change in surrounding whitespace alone neither closes nor
  // restarts the open entry.
  if (trimmedOld == trimmedNew) return;
  const SystemTime now = clock_.now();
  std::lock_guard guard(lock_);
  closeLocked(now, stepNumber, detail);
  // The old entry closes even when the new title is untracked, and only a tracked title opens one:
  // "UI" then "Idle" records the UI span and leaves nothing open.
  if (trackedTitle(trimmedNew) != nullptr) {
    activeTitle_ = std::move(trimmedNew);
    startedAt_ = now;
  }
}

void StepTimingRecord::finish(SystemTime now, int64_t stepNumber, const std::optional<std::string>& detail) {
  std::lock_guard guard(lock_);
  closeLocked(now, stepNumber, detail);
}

void StepTimingRecord::closeLocked(SystemTime now, int64_t stepNumber, const std::optional<std::string>& detail) {
  if (!activeTitle_ || !startedAt_) {
    activeTitle_.reset();
    startedAt_.reset();
    return;
  }
  // Example: opened at 10.0 s and closed at 12.5 s gives 2.5 seconds.
  const double seconds = std::chrono::duration<double>(now - *startedAt_).count();
  timings_.push_back(CommandStepTimingEntry{
      .index = std::max<int64_t>(stepNumber, 0),
      .title = *activeTitle_,
      .category = classifyCommandStepTitle(*activeTitle_, detail),
      .seconds = seconds > 0 ? seconds : 0,  // a clock step backwards (or NaN) counts as 0
      .cacheUsage = std::nullopt,
      .startedAt = *startedAt_,
  });
  activeTitle_.reset();
  startedAt_.reset();
}

void StepTimingRecord::reset() {
  {
    std::lock_guard guard(lock_);
    activeTitle_.reset();
    startedAt_.reset();
    timings_.clear();
  }
  // The decision module's list is cleared while lock_ is released, so its own lock is never taken
  // while lock_ is held.
  decisionCacheUsage_.clear();
  std::lock_guard guard(lock_);
  models_ = CommandStepTimingModelState{std::string(OrchestratorTexts::timingModelDecision),
                                        std::string(OrchestratorTexts::timingModelGate),
                                        std::string(OrchestratorTexts::timingModelSummary),
                                        std::string(OrchestratorTexts::timingModelMemory)};
}

std::vector<CommandStepTimingEntry> StepTimingRecord::recordSample(int64_t stepNumber,
                                                                   const std::optional<std::string>& detail) {
  finish(clock_.now(), stepNumber, detail);
  // The queue is drained, and each cacheUsage_ lookup is made, without holding lock_, keeping the
  // rule that no two of these locks are held together.
  const std::vector<ExternalCommandTimingSample> samples = samples_.takeAll();
  std::vector<CommandStepTimingEntry> external;
  external.reserve(samples.size());
  for (const ExternalCommandTimingSample& sample : samples) {
    // An external entry uses its label as both title and category, and takes the run-end step
    // number rather than one from when it was measured.
    external.push_back(CommandStepTimingEntry{
        .index = std::max<int64_t>(stepNumber, 0),
        .title = sample.label,
        .category = sample.label,
        .seconds = sample.seconds,
        .cacheUsage = cacheUsage_.takeFirstQueued(sample.label),
        .startedAt = sample.startedAt,
    });
  }
  std::lock_guard guard(lock_);
  std::vector<CommandStepTimingEntry> record = std::exchange(timings_, {});
  record.insert(record.end(), std::make_move_iterator(external.begin()), std::make_move_iterator(external.end()));
  activeTitle_.reset();
  startedAt_.reset();
  // models_ becomes empty, so models() returns nothing until the next reset.
  models_.reset();
  return record;
}

std::vector<CommandStepTimingEntry> StepTimingRecord::entries() const {
  std::lock_guard guard(lock_);
  return timings_;
}

std::optional<std::string> StepTimingRecord::activeTitle() const {
  std::lock_guard guard(lock_);
  return activeTitle_;
}

std::optional<SystemTime> StepTimingRecord::activeSince() const {
  std::lock_guard guard(lock_);
  return startedAt_;
}

std::optional<CommandStepTimingModelState> StepTimingRecord::models() const {
  std::lock_guard guard(lock_);
  return models_;
}

}  // namespace kestrune
