#pragma once

// The chat window's logic is told to the widgets through one observer interface, whichever part
// of the logic changed (transcript, summary, run presence, permissions). Each part tells the one
// shared list of the model's observers.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <thread>
#include <vector>

#include "app/model/orchestrator_facade.h"

namespace kestrune {

class ChatModelObserver {
 public:
  virtual ~ChatModelObserver() = default;
  virtual void messageAppended(std::size_t /*index*/) {}
  virtual void messageTextChanged(std::size_t /*index*/) {}
  virtual void composerTextChanged() {}
  virtual void gateRunningChanged() {}
  virtual void chatLockedChanged() {}
  virtual void runReportRevealedChanged() {}
  virtual void summaryChanged() {}
  virtual void permissionStatusChanged() {}
  // A newer snapshot of the run's published state has been taken in.
  virtual void runStateChanged(const PublishedRunState& /*previous*/, const PublishedRunState& /*current*/) {}
};

// The model's observers, and the thread the model lives on (the one that built this list).
class ChatObservers {
 public:
  void add(ChatModelObserver* observer) { observers_.push_back(observer); }
  void remove(ChatModelObserver* observer) { std::erase(observers_, observer); }

  // Calls fn on every observer present when the call began; observers may add or remove
  // observers from inside it.
  template <typename Fn>
  void notify(Fn fn) const {
    const std::vector<ChatModelObserver*> observers = observers_;
    for (ChatModelObserver* observer : observers) fn(*observer);
  }

  void assertOwnerThread() const { assert(std::this_thread::get_id() == owner_); }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::vector<ChatModelObserver*> observers_;
};

}  // namespace kestrune
