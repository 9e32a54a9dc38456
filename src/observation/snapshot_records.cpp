/*
 * Converts the two snapshot option enums to and from their text forms, fills the traversal options
 * record by mode, keeps per-step timings, and holds the snapshot's stable sorts. The profiler's
 * record adds one sample to a named metric, and merge folds a whole other profiler into this one,
 * name by name, adding counts and totals and keeping the larger maximum. addSlowFetch keeps its
 * list bounded by sorting after every insertion and then cutting the list to kSlowFetchesKept.
 */
#include "observation/snapshot_records.h"

#include <algorithm>

namespace kestrune {

// Any value other than fast gives "full"; each text here is read back by dumpModeFromRawValue.
std::string_view rawValue(DumpMode mode) { return mode == DumpMode::fast ? "fast" : "full"; }

std::string_view rawValue(ChildProfile profile) {
  return profile == ChildProfile::basic ? "basic" : "extended";
}

std::optional<DumpMode> dumpModeFromRawValue(std::string_view raw) {
  if (raw == "fast") return DumpMode::fast;
  if (raw == "full") return DumpMode::full;
  return std::nullopt;
}

std::optional<ChildProfile> childProfileFromRawValue(std::string_view raw) {
  if (raw == "basic") return ChildProfile::basic;
  if (raw == "extended") return ChildProfile::extended;
  return std::nullopt;
}

// Fast mode caps the walk at 700 elements, 72 children per element and pages of 96. Full mode
// allows 3000 elements, unbounded children (the int64 maximum) and pages of 512. Both modes use
// the basic child profile and a 240-character text limit.
SnapshotTraversalConfig SnapshotTraversalConfig::forMode(bool fastMode) {
  SnapshotTraversalConfig c;
  c.nodeBudget = fastMode ? 700 : 3000;
  c.depthLimit = fastMode ? 14 : 25;
  c.constantFlag = true;
  c.textLimit = 240;
  c.timeBudget = fastMode ? 2.5 : 0.0;
  c.dumpMode = fastMode ? DumpMode::fast : DumpMode::full;
  c.childCap = fastMode ? 72 : std::numeric_limits<int64_t>::max();
  c.childProfile = ChildProfile::basic;
  c.fullMode = !fastMode;
  c.pageSize = fastMode ? 96 : 512;
  c.scanAttributeSuffixes = false;
  return c;
}

void SnapshotProfiler::record(std::string_view name, double seconds) {
  auto it = metrics.find(name);
  // A name seen for the first time starts from a zero Metric; the transparent comparator lets the
  // view be looked up without building a string first.
  if (it == metrics.end()) it = metrics.emplace(std::string(name), Metric{}).first;
  Metric& m = it->second;
  m.count += 1;
  m.totalSeconds += seconds;
  // A NaN sample compares false and leaves the maximum as it was.
  if (m.maxSeconds <= seconds) m.maxSeconds = seconds;
}

void SnapshotProfiler::merge(const SnapshotProfiler& other) {
  for (const auto& [name, theirs] : other.metrics) {
    auto it = metrics.find(name);
    if (it == metrics.end()) it = metrics.emplace(name, Metric{}).first;
    Metric& mine = it->second;
    mine.count += theirs.count;
    mine.totalSeconds += theirs.totalSeconds;
    if (mine.maxSeconds <= theirs.maxSeconds) mine.maxSeconds = theirs.maxSeconds;
  }
}

// Because the sort is stable, a new fetch lands after earlier fetches with the same time. When a
// ninth fetch arrives, the resize drops the fastest one.
void SnapshotTraversalWorkerResult::addSlowFetch(SnapshotTraversalSlowFetch fetch) {
  slowFetches.push_back(std::move(fetch));
  sortSlowFetches(slowFetches);
  if (slowFetches.size() > kSlowFetchesKept) slowFetches.resize(kSlowFetchesKept);
}

void sortSlowFetches(std::vector<SnapshotTraversalSlowFetch>& fetches) {
  std::stable_sort(fetches.begin(), fetches.end(),
                   [](const auto& a, const auto& b) { return a.elapsedMs > b.elapsedMs; });
}

void sortWorkerResults(std::vector<SnapshotTraversalWorkerResult>& results) {
  std::stable_sort(results.begin(), results.end(),
                   [](const auto& a, const auto& b) { return a.workerIndex < b.workerIndex; });
}

void sortCandidatesByTop(std::vector<SnapshotEnrichmentCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.frame.y < b.frame.y; });
}

// Bottom edges are y + height, largest first, so among candidates above the window the one closest
// to its top edge comes first.
void sortCandidatesByBottom(std::vector<SnapshotEnrichmentCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.frame.y + a.frame.height > b.frame.y + b.frame.height;
  });
}

}  // namespace kestrune
