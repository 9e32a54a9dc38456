// The breadth-first walk with one to seven workers, and the description pass after it.
//
// Workers share one first-in-first-out queue and two seen indexes; each keeps its own counters,
// candidates and profiler and hands them back when it stops. Each worker issues its own requests:
// the back end gives concurrent requests separate connections.

#include "observation/snapshot_traversal.h"

#include <algorithm>
#include <thread>

namespace kestrune {

using platform::AXElementRef;

bool SnapshotTraversalSeenIndex::insert(const AXElementRef& element) {
  std::lock_guard lock(lock_);
  return values_.emplace(platform::elementIdentity(element), element).second;
}

bool SnapshotTraversalSeenIndex::contains(const AXElementRef& element) const {
  std::lock_guard lock(lock_);
  return values_.count(platform::elementIdentity(element)) != 0;
}

size_t SnapshotTraversalSeenIndex::size() const {
  std::lock_guard lock(lock_);
  return values_.size();
}

SnapshotTraversalWorkQueue::SnapshotTraversalWorkQueue(std::vector<WorkItem> roots) : queue_(std::move(roots)) {}

std::optional<SnapshotTraversalWorkQueue::Taken> SnapshotTraversalWorkQueue::take() {
  std::unique_lock lock(mutex_);
  while (nextIndex_ == queue_.size()) {
    if (inFlight_ == 0) return std::nullopt;
    condition_.wait(lock);
  }
  Taken taken{queue_[nextIndex_], 0};
  ++nextIndex_;
  ++inFlight_;
  taken.backlog = static_cast<int64_t>(queue_.size() - nextIndex_);
  return taken;
}

void SnapshotTraversalWorkQueue::enqueue(std::vector<WorkItem> batch) {
  if (batch.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& item : batch) queue_.push_back(std::move(item));
  }
  condition_.notify_all();
}

void SnapshotTraversalWorkQueue::finishItem() {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
    wake = inFlight_ == 0 || nextIndex_ < queue_.size();
  }
  if (wake) condition_.notify_all();
}

namespace {

struct WalkShared {
  const AXReadScope& scope;
  SnapshotTraversalWorkQueue& queue;
  SnapshotTraversalSeenIndex& visited;
  SnapshotTraversalSeenIndex& enqueued;
  const std::optional<AXRect>& windowFrame;
  const std::optional<AXRect>& focusRect;
  const SnapshotTraversalConfig& options;
  bool fastMode;
};

double millisecondsSince(const AXReadScope& scope, SteadyTime start) { return scope.secondsSince(start) * 1000; }

SnapshotTraversalWorkerResult workerLoop(int64_t workerIndex, const WalkShared& w) {
  const AXReadScope& scope = w.scope;
  const bool deadlineApplies = w.fastMode && scope.deadline.has_value();
  SnapshotTraversalWorkerResult r;
  r.workerIndex = workerIndex;
  const SteadyTime start = scope.clock.steadyNow();

  while (auto taken = w.queue.take()) {
    const auto& item = taken->item;
    if (deadlineApplies && scope.deadlinePassed()) {
      w.queue.finishItem();
      break;
    }
    if (r.processedNodes >= w.options.nodeBudget) {
      w.queue.finishItem();
      break;
    }
    if (item.depth == 1) ++r.depthOneItems;
    r.peakBacklog = std::max(r.peakBacklog, taken->backlog + 1);
    if (!w.visited.insert(item.element)) {
      ++r.skippedVisited;
      w.queue.finishItem();
      continue;
    }
    ++r.processedNodes;
    r.maxDepth = std::max(r.maxDepth, item.depth);

    SnapshotTraversalNodeEval eval = AccessibilityTreeExtractor::evaluateNode(scope, item.element, item.inheritedFlag,
                                                                              w.windowFrame, w.focusRect, r.profiler);
    // Reads refused after the deadline leave an evaluation incomplete: it is not used.
    if (deadlineApplies && scope.deadlinePassed()) {
      w.queue.finishItem();
      break;
    }
    if (eval.candidate) r.candidates.push_back(std::move(*eval.candidate));
    if (eval.pruned) ++r.prunedNodes;
    if (!eval.expandChildren) {
      w.queue.finishItem();
      continue;
    }

    const SteadyTime fetchStart = scope.clock.steadyNow();
    std::vector<AXElementRef> children = AccessibilityTreeExtractor::fetchChildren(
        scope, item.element, eval.role, w.options, r.profiler, w.fastMode);
    const double seconds = scope.secondsSince(fetchStart);
    r.profiler.record(kChildrenFetchMetric, seconds);
    const double ms = seconds * 1000;
    ++r.childFetchCount;
    r.childFetchTotalMs += ms;
    r.childFetchMaxMs = std::max(r.childFetchMaxMs, ms);
    r.addSlowFetch({ms, item.depth, eval.role, static_cast<int64_t>(children.size()), eval.overlapsWindow,
                    eval.offscreenVertical});

    std::vector<AccessibilityTreeExtractor::WorkItem> batch;
    for (auto& child : children) {
      if (!w.enqueued.insert(child)) {
        ++r.skippedEnqueued;
        continue;
      }
      batch.push_back({std::move(child), item.depth + 1, eval.inheritedFlag});
      ++r.enqueuedChildren;
    }
    if (!batch.empty()) {
      const auto added = static_cast<int64_t>(batch.size());
      w.queue.enqueue(std::move(batch));
      r.peakBacklog = std::max(r.peakBacklog, taken->backlog + added + 1);
    }
    w.queue.finishItem();
  }
  r.elapsedMs = millisecondsSince(scope, start);
  return r;
}

}  // namespace

AccessibilityTreeExtractor::TraversalOutcome AccessibilityTreeExtractor::runParallelTraversal(
    const AXReadScope& scope, const std::vector<WorkItem>& roots, int64_t workerCount,
    SnapshotTraversalSeenIndex& visited, SnapshotTraversalSeenIndex& enqueued, const std::optional<AXRect>& windowFrame,
    const std::optional<AXRect>& focusRect, const SnapshotTraversalConfig& options, bool fastMode) {
  TraversalOutcome outcome;
  if (roots.empty()) return outcome;
  SnapshotTraversalWorkQueue queue(roots);
  const WalkShared shared{scope, queue, visited, enqueued, windowFrame, focusRect, options, fastMode};
  const int64_t workers = std::max<int64_t>(workerCount, 1);

  outcome.results.resize(static_cast<size_t>(workers));
  if (workers == 1) {
    outcome.results[0] = workerLoop(0, shared);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int64_t i = 0; i < workers; ++i) {
      threads.emplace_back([&, i] { outcome.results[static_cast<size_t>(i)] = workerLoop(i, shared); });
    }
    for (auto& t : threads) t.join();
  }
  sortWorkerResults(outcome.results);

  if (fastMode) {
    if (scope.deadlinePassed()) {
      outcome.limitHit = true;
    } else {
      outcome.limitHit = std::any_of(outcome.results.begin(), outcome.results.end(), [&](const auto& r) {
        return r.processedNodes >= options.nodeBudget;
      });
    }
  }
  return outcome;
}

AccessibilityTreeExtractor::DescribeOutcome AccessibilityTreeExtractor::describeElements(
    const AXReadScope& scope, const std::vector<SnapshotEnrichmentCandidate>& candidates,
    const SnapshotTraversalConfig& options, SnapshotProfiler& profiler, bool describeFlag, bool fastMode,
    int activeProcessorCount) {
  DescribeOutcome outcome;
  if (candidates.empty()) return outcome;
  const size_t count = candidates.size();
  const size_t workers = std::min<size_t>({static_cast<size_t>(std::max(activeProcessorCount, 1)), 7, count});

  if (fastMode || count < 24 || workers < 2) {
    const bool deadlineApplies = fastMode && scope.deadline.has_value();
    outcome.elements.reserve(count);
    for (const auto& candidate : candidates) {
      if (deadlineApplies && scope.deadlinePassed()) {
        outcome.deadlineHit = true;
        return outcome;
      }
      ResolvedSelectableElement element = describeElement(scope, candidate, options, profiler, describeFlag);
      // A description whose reads the deadline cut short would show wrong texts: drop it.
      if (deadlineApplies && scope.deadlinePassed()) {
        outcome.deadlineHit = true;
        return outcome;
      }
      outcome.elements.push_back(std::move(element));
    }
    return outcome;
  }

  std::vector<std::vector<std::pair<int64_t, ResolvedSelectableElement>>> perWorker(workers);
  std::vector<SnapshotProfiler> profilers(workers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      auto& pairs = perWorker[w];
      pairs.reserve((count + workers - 1) / workers);
      for (size_t i = w; i < count; i += workers) {
        pairs.emplace_back(static_cast<int64_t>(i),
                           describeElement(scope, candidates[i], options, profilers[w], describeFlag));
      }
    });
  }
  for (auto& t : threads) t.join();

  std::vector<std::pair<int64_t, ResolvedSelectableElement>> pairs;
  pairs.reserve(count);
  for (size_t w = 0; w < workers; ++w) {
    profiler.merge(profilers[w]);
    for (auto& p : perWorker[w]) pairs.push_back(std::move(p));
  }
  sortDescribedPairs(pairs);
  outcome.elements.reserve(count);
  for (auto& p : pairs) outcome.elements.push_back(std::move(p.second));
  return outcome;
}

}  // namespace kestrune
