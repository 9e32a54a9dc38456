// The breadth-first walk with one to seven workers, and the description pass after it.
//
// Workers share one first-in-first-out queue and two seen indexes; each keeps its own counters,
// candidates and profiler and hands them back when it stops. Each worker issues its own requests:
// the back end gives concurrent requests separate connections.

#include "observation/snapshot_traversal.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "observation/snapshot_internals.h"

namespace kestrune {

using platform::AXElementRef;

// Elements are keyed by platform::elementIdentity, so two references to one element count once;
// true only for the first insertion.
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

// Marks each root that is already visited or repeats an earlier root, and records how many
// repeated roots precede each root. Example: roots A, B, A with A already visited give repeated
// true, false, true, repeats-before 0, 1, 1 and a total of 2.
SnapshotTraversalWorkQueue::SnapshotTraversalWorkQueue(std::vector<WorkItem> roots,
                                                       const SnapshotTraversalSeenIndex& visited,
                                                       SnapshotTraversalSeenIndex& enqueued, int64_t nodeBudget,
                                                       size_t workers)
    : enqueued_(enqueued), nodeBudget_(nodeBudget), queue_(std::move(roots)), counts_(workers) {
  std::unordered_set<uintptr_t> seen;
  repeatedRoot_.reserve(queue_.size());
  repeatsBefore_.reserve(queue_.size());
  for (const auto& item : queue_) {
    repeatsBefore_.push_back(totalRepeats_);
    const bool repeated =
        visited.contains(item.element) || !seen.insert(platform::elementIdentity(item.element)).second;
    repeatedRoot_.push_back(repeated);
    totalRepeats_ += repeated;
  }
}

// Blocks while the queue is drained but items are still in flight, since their children may yet
// arrive. Returns nothing only when nothing is queued, nothing is in flight and no off-window
// children wait.
std::optional<SnapshotTraversalWorkQueue::Taken> SnapshotTraversalWorkQueue::take() {
  std::unique_lock lock(mutex_);
  while (nextIndex_ == queue_.size()) {
    if (inFlight_ == 0) {
      if (offWindow_.empty()) return std::nullopt;
      // The on-screen part is done: what was scrolled away follows, in the order it was found.
      for (auto& item : offWindow_) queue_.push_back(std::move(item));
      offWindow_.clear();
      break;
    }
    condition_.wait(lock);
  }
  Taken taken;
  taken.item = queue_[nextIndex_];
  taken.position = nextIndex_;
  ++nextIndex_;
  ++inFlight_;
  taken.backlog = static_cast<int64_t>(queue_.size() - nextIndex_);
  // Elements the walk evaluates before this one, counted as a single worker would count them.
  const bool isRoot = taken.position < repeatedRoot_.size();
  // A repeated root is later skipped as visited and is never judged against the budget. Example:
  // with roots A, B, A as above and a budget of 3, the item at position 4 has 2 before it and
  // runs, while position 5 has 3 and is over budget.
  if (!(isRoot && repeatedRoot_[taken.position])) {
    const int64_t before = static_cast<int64_t>(taken.position) -
                           (isRoot ? repeatsBefore_[taken.position] : totalRepeats_);
    taken.overBudget = before >= nodeBudget_;
  }
  return taken;
}

// Deliveries are held by position, so the queue's order does not depend on which worker finishes
// first. Waiters wake when the walk may have ended or new work became available.
void SnapshotTraversalWorkQueue::finishItem(const Taken& taken, size_t workerIndex, bool inheritedFlag,
                                            std::vector<AXElementRef> children, bool offWindow) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    delivered_.emplace(taken.position, Delivery{workerIndex, taken.backlog, taken.item.depth, inheritedFlag, offWindow,
                                                std::move(children)});
    --inFlight_;
    appendInOrder();
    wake = inFlight_ == 0 || nextIndex_ < queue_.size();
  }
  if (wake) condition_.notify_all();
}

void SnapshotTraversalWorkQueue::appendInOrder() {
  // Appends consecutive deliveries from nextToAppend_ onward and stops at the first gap. A later
  // position that finished early waits until every earlier one has arrived.
  for (auto it = delivered_.find(nextToAppend_); it != delivered_.end(); it = delivered_.find(nextToAppend_)) {
    Delivery& d = it->second;
    Counts& c = counts_[d.workerIndex];
    int64_t queued = 0;
    for (auto& child : d.children) {
      // A child that any earlier delivery already queued counts as skipped for the worker that
      // fetched it.
      if (!enqueued_.insert(child)) {
        ++c.skippedEnqueued;
        continue;
      }
      (d.offWindow ? offWindow_ : queue_).push_back({std::move(child), d.depth + 1, d.inheritedFlag});
      ++queued;
    }
    c.enqueuedChildren += queued;
    // Children already queued elsewhere add nothing to the backlog.
    if (queued > 0) c.peakBacklog = std::max(c.peakBacklog, d.backlog + queued + 1);
    delivered_.erase(it);
    ++nextToAppend_;
  }
}

// Returns a copy taken under the lock.
SnapshotTraversalWorkQueue::Counts SnapshotTraversalWorkQueue::counts(size_t workerIndex) const {
  std::lock_guard lock(mutex_);
  return counts_[workerIndex];
}

namespace {

// Holds references to the caller's state, so it must not outlive runParallelTraversal's locals.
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

// Restores candidate order after parallel description by sorting on the candidate index.
void sortDescribedPairs(std::vector<std::pair<int64_t, AccessibilityTreeExtractor::ResolvedSelectableElement>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

double millisecondsSince(const AXReadScope& scope, SteadyTime start) { return scope.secondsSince(start) * 1000; }

SnapshotTraversalWorkerResult workerLoop(int64_t workerIndex, const WalkShared& w) {
  const AXReadScope& scope = w.scope;
  // Decided once per worker; when false, only the budget or an empty queue ends this worker.
  const bool deadlineApplies = scope.canEndEarly(w.fastMode);
  const auto index = static_cast<size_t>(workerIndex);
  SnapshotTraversalWorkerResult r;
  r.workerIndex = workerIndex;
  const SteadyTime start = scope.clock.steadyNow();

  while (auto taken = w.queue.take()) {
    const auto& item = taken->item;
    if (deadlineApplies && scope.deadlinePassed()) {
      // Every taken item is finished, even when the worker stops, so the in-flight count returns
      // to zero. Without this, other workers blocked in take() would wait forever.
      w.queue.finishItem(*taken, index, item.inheritedFlag, {});
      break;
    }
    // Over budget, this worker stops instead of skipping the item.
    if (taken->overBudget) {
      w.queue.finishItem(*taken, index, item.inheritedFlag, {});
      break;
    }
    if (item.depth == 1) ++r.depthOneItems;
    r.peakBacklog = std::max(r.peakBacklog, taken->backlog + 1);
    // An element reached twice, for example as a repeated root, is finished without evaluation.
    if (!w.visited.insert(item.element)) {
      ++r.skippedVisited;
      w.queue.finishItem(*taken, index, item.inheritedFlag, {});
      continue;
    }
    ++r.processedNodes;
    r.maxDepth = std::max(r.maxDepth, item.depth);

    SnapshotTraversalNodeEval eval = AccessibilityTreeExtractor::evaluateNode(scope, item.element, item.inheritedFlag,
                                                                              w.windowFrame, w.focusRect, r.profiler);
    // Reads refused after the deadline leave an evaluation incomplete: it is not used.
    if (deadlineApplies && scope.deadlinePassed()) {
      w.queue.finishItem(*taken, index, item.inheritedFlag, {});
      break;
    }
    if (eval.candidate) {
      r.candidates.push_back(std::move(*eval.candidate));
      // The position lets the caller merge every worker's candidates back into walk order.
      r.candidatePositions.push_back(static_cast<int64_t>(taken->position));
    }
    if (eval.pruned) ++r.prunedNodes;
    if (!eval.expandChildren) {
      // No children to fetch: the item is finished with an empty list, passing on the evaluation's
      // flag.
      w.queue.finishItem(*taken, index, eval.inheritedFlag, {});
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
    // The fetch is always offered; addSlowFetch keeps it only if it ranks among the eight slowest.
    r.addSlowFetch({ms, item.depth, eval.role, static_cast<int64_t>(children.size()), eval.overlapsWindow,
                    eval.offscreenVertical});
    // Outside the window (scrolled away, or beside it), or without a frame at all (toolkits
    // give none for what they do not draw): its children wait.
    const bool offWindow = w.windowFrame.has_value() && (!eval.frameKnown || !eval.overlapsWindow);
    w.queue.finishItem(*taken, index, eval.inheritedFlag, std::move(children), offWindow);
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
  // A worker count of zero or less runs one worker.
  const int64_t workers = std::max<int64_t>(workerCount, 1);
  SnapshotTraversalWorkQueue queue(roots, visited, enqueued, options.nodeBudget, static_cast<size_t>(workers));
  const WalkShared shared{scope, queue, visited, enqueued, windowFrame, focusRect, options, fastMode};

  outcome.results.resize(static_cast<size_t>(workers));
  // A single worker runs on the calling thread. Several run on their own threads, and each sets an
  // AXStopScope from the read scope's stop.
  if (workers == 1) {
    outcome.results[0] = workerLoop(0, shared);
  } else {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(workers));
    for (int64_t i = 0; i < workers; ++i) {
      // Captures by reference are sound because every thread is joined before outcome, shared and
      // queue go out of scope.
      threads.emplace_back([&, i] {
        const platform::AXStopScope stopReads(scope.stop);
        outcome.results[static_cast<size_t>(i)] = workerLoop(i, shared);
      });
    }
    for (auto& t : threads) t.join();
  }
  // The queue keeps enqueue counts per worker index because appends run on whichever thread
  // delivers in order; they are copied into the results here.
  for (auto& r : outcome.results) {
    const auto counts = queue.counts(static_cast<size_t>(r.workerIndex));
    r.enqueuedChildren = counts.enqueuedChildren;
    r.skippedEnqueued = counts.skippedEnqueued;
    r.peakBacklog = std::max(r.peakBacklog, counts.peakBacklog);
  }
  sortWorkerResults(outcome.results);
  // In fast mode limitHit means the deadline passed or the processed total reached the node
  // budget; in any mode a stop sets it.
  if (fastMode) {
    int64_t processed = 0;
    for (const auto& r : outcome.results) processed += r.processedNodes;
    outcome.limitHit = scope.deadlinePassed() || processed >= options.nodeBudget;
  }
  if (scope.stopped()) outcome.limitHit = true;
  return outcome;
}

AccessibilityTreeExtractor::DescribeOutcome AccessibilityTreeExtractor::describeElements(
    const AXReadScope& scope, const std::vector<SnapshotEnrichmentCandidate>& candidates,
    const SnapshotTraversalConfig& options, SnapshotProfiler& profiler, bool fastMode, int activeProcessorCount) {
  DescribeOutcome outcome;
  if (candidates.empty()) return outcome;
  const size_t count = candidates.size();
  // Worker count is the processor count (at least 1), capped at 7 and at the candidate count. For
  // example 10 processors and 30 candidates give 7 workers, and 4 processors and 100 candidates
  // give 4.
  const size_t workers = std::min<size_t>({static_cast<size_t>(std::max(activeProcessorCount, 1)), 7, count});

  // Fast mode, fewer than 24 candidates, or a single worker describe in order on this thread. On a
  // passed deadline this path returns the elements described so far with deadlineHit set.
  if (fastMode || count < 24 || workers < 2) {
    const bool deadlineApplies = scope.canEndEarly(fastMode);
    outcome.elements.reserve(count);
    for (const auto& candidate : candidates) {
      if (deadlineApplies && scope.deadlinePassed()) {
        outcome.deadlineHit = true;
        return outcome;
      }
      ResolvedSelectableElement element = snapshot_internal::describeElement(scope, candidate, options, profiler);
      // A description whose reads the deadline cut short would show wrong texts: drop it.
      if (deadlineApplies && scope.deadlinePassed()) {
        outcome.deadlineHit = true;
        return outcome;
      }
      outcome.elements.push_back(std::move(element));
    }
    return outcome;
  }

  // Each worker describes indexes w, w + workers, and so on into its own list and profiler, so no
  // lock is needed. With 3 workers, worker 1 takes 1, 4, 7 and so on.
  std::vector<std::vector<std::pair<int64_t, ResolvedSelectableElement>>> perWorker(workers);
  std::vector<SnapshotProfiler> profilers(workers);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      auto& pairs = perWorker[w];
      pairs.reserve((count + workers - 1) / workers);
      const platform::AXStopScope stopReads(scope.stop);
      for (size_t i = w; i < count; i += workers) {
        // A stop ends this worker early; its partial list is then discarded below.
        if (scope.stopped()) return;
        pairs.emplace_back(static_cast<int64_t>(i),
                           snapshot_internal::describeElement(scope, candidates[i], options, profilers[w]));
      }
    });
  }
  for (auto& t : threads) t.join();
  // After a stop no element is returned at all.
  if (scope.stopped()) {
    outcome.deadlineHit = true;
    return outcome;
  }

  std::vector<std::pair<int64_t, ResolvedSelectableElement>> pairs;
  pairs.reserve(count);
  // Profilers are merged and the pairs gathered worker by worker, then sorted by index so the
  // elements follow the candidates' order.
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
