#pragma once

// The shared state of the breadth-first walk: the sets of elements already visited or queued,
// and the first-in-first-out work queue that the workers take from and append to.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "observation/accessibility_tree_extractor.h"

namespace kestrune {

// Elements by the back end's stable identity. The index holds a reference to every element it
// saw, so an identity cannot be handed to another element while the index lives.
class SnapshotTraversalSeenIndex {
 public:
  // True when the element was not in the index before.
  bool insert(const platform::AXElementRef& element);
  bool contains(const platform::AXElementRef& element) const;
  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::unordered_map<uintptr_t, platform::AXElementRef> values_;
};

// The walk's queue. Items come out in the order a single worker would meet them: each taken
// item hands back its children, and they are queued (each element once) in the order of the
// items that brought them, whichever worker finishes first. With the node budget counted over
// the whole walk, the elements walked do not depend on the number of workers.
//
// What is on screen comes first: the children of an element that lies outside the window
// (scrolled away) wait in a second queue, in the same order, until everything reachable through
// on-screen elements has been walked, so the budget covers the visible part of a long list
// before what is scrolled away.
class SnapshotTraversalWorkQueue {
 public:
  using WorkItem = AccessibilityTreeExtractor::WorkItem;

  // `visited` is only read here, to know which roots the walk will skip.
  SnapshotTraversalWorkQueue(std::vector<WorkItem> roots, const SnapshotTraversalSeenIndex& visited,
                             SnapshotTraversalSeenIndex& enqueued, int64_t nodeBudget, size_t workers);

  struct Taken {
    WorkItem item;
    size_t position = 0;
    int64_t backlog = 0;      // items still pending after this take
    bool overBudget = false;  // the walk has evaluated its budget of elements before this one
  };
  // The next item; absent when nothing is pending and nothing is in flight (the walk is over).
  // Waits while others are still working on items that may bring children.
  std::optional<Taken> take();
  // Hands a taken item back with the children it brought (none when it was not expanded);
  // `offWindow`: the item lies outside the window, so its children come after the on-screen part.
  void finishItem(const Taken& taken, size_t workerIndex, bool inheritedFlag,
                  std::vector<platform::AXElementRef> children, bool offWindow = false);

  struct Counts {
    int64_t enqueuedChildren = 0;
    int64_t skippedEnqueued = 0;
    // The backlog as the worker's taken items left it, with the children they queued.
    int64_t peakBacklog = 0;
  };
  Counts counts(size_t workerIndex) const;

 private:
  struct Delivery {
    size_t workerIndex = 0;
    int64_t backlog = 0;  // items pending when the item was taken
    int64_t depth = 0;
    bool inheritedFlag = false;
    bool offWindow = false;
    std::vector<platform::AXElementRef> children;
  };
  void appendInOrder();  // with mutex_ held

  SnapshotTraversalSeenIndex& enqueued_;
  const int64_t nodeBudget_;
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<WorkItem> queue_;
  std::vector<WorkItem> offWindow_;  // waits until the on-screen part is walked
  std::vector<bool> repeatedRoot_;  // roots the walk will skip: they do not count against the budget
  std::vector<int64_t> repeatsBefore_;
  int64_t totalRepeats_ = 0;
  size_t nextIndex_ = 0;
  int64_t inFlight_ = 0;
  std::map<size_t, Delivery> delivered_;
  size_t nextToAppend_ = 0;
  std::vector<Counts> counts_;
};

}  // namespace kestrune
