#pragma once

// The shared state of the breadth-first walk: the sets of elements already visited or queued,
// and the first-in-first-out work queue that the workers take from and append to.

#include <condition_variable>
#include <cstdint>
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

class SnapshotTraversalWorkQueue {
 public:
  using WorkItem = AccessibilityTreeExtractor::WorkItem;

  explicit SnapshotTraversalWorkQueue(std::vector<WorkItem> roots);

  struct Taken {
    WorkItem item;
    int64_t backlog = 0;  // items still pending after this take
  };
  // The next item; absent when nothing is pending and nothing is in flight (the walk is over).
  // Waits while others are still working on items that may bring children.
  std::optional<Taken> take();
  void enqueue(std::vector<WorkItem> batch);
  void finishItem();

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<WorkItem> queue_;
  size_t nextIndex_ = 0;
  int64_t inFlight_ = 0;
};

}  // namespace kestrune
