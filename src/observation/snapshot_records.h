#pragma once

// The value records that the stages of an accessibility snapshot hand each other: the options
// record every stage reads, the caller's capture policy, the per-step profiler, what node
// evaluation finds, and what each traversal worker brings back. The orderings of the lists the
// snapshot sorts live here too; every one of them is a stable sort.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ax_element_records.h"
#include "platform/accessibility.h"

namespace kestrune {

enum class DumpMode { fast, full };
enum class ChildProfile { basic, extended };

std::string_view rawValue(DumpMode mode);
std::string_view rawValue(ChildProfile profile);
// Exact comparison; any other text gives nothing.
std::optional<DumpMode> dumpModeFromRawValue(std::string_view raw);
std::optional<ChildProfile> childProfileFromRawValue(std::string_view raw);

// The options record of one snapshot stage. The driver fills it by mode; the children fetch
// replaces the profile and the page size in the copies it hands the collector.
struct SnapshotTraversalConfig {
  // Elements evaluated, counted over the whole walk whatever the number of workers.
  int64_t nodeBudget = 3000;
  int64_t depthLimit = 25;  // carried along; the walk has no depth cut-off
  bool constantFlag = true;
  int64_t textLimit = 240;
  double timeBudget = 0.0;  // carried along; the only time limit is the fast-mode deadline
  DumpMode dumpMode = DumpMode::full;
  int64_t childCap = std::numeric_limits<int64_t>::max();
  ChildProfile childProfile = ChildProfile::basic;
  bool fullMode = true;
  int64_t pageSize = 512;
  bool scanAttributeSuffixes = false;

  static SnapshotTraversalConfig forMode(bool fastMode);
  bool operator==(const SnapshotTraversalConfig&) const = default;
};

// What the caller asks of a snapshot besides the mode.
struct SnapshotCapturePolicy {
  // Focus region in fractions of the window (origin and size scaled by the window's size).
  std::optional<AXRect> relativeFocusRect;
  std::optional<std::string> tagText;
  std::optional<double> tagValue;
  // Describe only what overlaps the window, and summarise what lies above and below it.
  bool collectOffscreenContext = false;
};

// Per named step: how often it ran, its total and its longest time, in seconds.
struct SnapshotProfiler {
  struct Metric {
    int64_t count = 0;
    double totalSeconds = 0;
    double maxSeconds = 0;
    bool operator==(const Metric&) const = default;
  };
  std::map<std::string, Metric, std::less<>> metrics;

  void record(std::string_view name, double seconds);
  void merge(const SnapshotProfiler& other);
};

// An element that node evaluation found worth describing.
struct SnapshotEnrichmentCandidate {
  platform::AXElementRef element;
  std::string role;  // as read, or the missing-role placeholder
  AXSnapshotKind kind = AXSnapshotKind::ui;
  AXRect frame;
  bool overlapsWindow = false;
  bool offscreenVertical = false;
};

struct SnapshotTraversalNodeEval {
  std::optional<SnapshotEnrichmentCandidate> candidate;
  bool expandChildren = false;
  bool pruned = false;
  bool inheritedFlag = false;
  std::string role;  // lowercased
  bool overlapsWindow = false;
  bool offscreenVertical = false;
  bool frameKnown = false;  // the element's frame was read
};

struct SnapshotTraversalSlowFetch {
  double elapsedMs = 0;
  int64_t depth = 0;
  std::string role;
  int64_t childCount = 0;
  bool overlapsWindow = false;
  bool offscreenVertical = false;
};

struct SnapshotTraversalWorkerResult {
  int64_t workerIndex = 0;
  int64_t depthOneItems = 0;
  int64_t processedNodes = 0;
  int64_t skippedVisited = 0;
  int64_t skippedEnqueued = 0;
  int64_t enqueuedChildren = 0;
  int64_t maxDepth = 0;
  int64_t peakBacklog = 0;
  int64_t childFetchCount = 0;
  double childFetchTotalMs = 0;
  double childFetchMaxMs = 0;
  int64_t prunedNodes = 0;
  double elapsedMs = 0;
  std::vector<SnapshotTraversalSlowFetch> slowFetches;  // at most 8, slowest first
  std::vector<SnapshotEnrichmentCandidate> candidates;
  // Where each candidate's element stood in the walk's order, one entry per candidate: merging
  // by it gives the candidates in the order one worker alone would have found them.
  std::vector<int64_t> candidatePositions;
  SnapshotProfiler profiler;

  // Keeps the 8 slowest fetches, slowest first, earlier fetches first among equal times.
  void addSlowFetch(SnapshotTraversalSlowFetch fetch);
};

inline constexpr size_t kSlowFetchesKept = 8;

// A children fetch's metric name, shared by the driver's window fetch and the walk's workers.
inline constexpr std::string_view kChildrenFetchMetric = "children-fetch";
static_assert(kChildrenFetchMetric.size() == 14);

// The stable sorts of the snapshot.
void sortSlowFetches(std::vector<SnapshotTraversalSlowFetch>& fetches);
void sortWorkerResults(std::vector<SnapshotTraversalWorkerResult>& results);
// Lying wholly below the window: frame top ascending. Above it: frame bottom descending.
void sortCandidatesByTop(std::vector<SnapshotEnrichmentCandidate>& candidates);
void sortCandidatesByBottom(std::vector<SnapshotEnrichmentCandidate>& candidates);

}  // namespace kestrune
