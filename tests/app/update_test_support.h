#pragma once

// Pieces the update-check tests share: the GUI thread's queue with a wait for the next item, and
// alerts that only record their titles.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "app/model/update_manager.h"
#include "foundation/main_dispatcher.h"

namespace kestrune::testing {

// Every job on a thread of its own, so that checks can be held open side by side; destruction
// asks the jobs to stop and joins them.
class ThreadPerJobWork final : public BackgroundWork {
 public:
  ~ThreadPerJobWork() override {
    std::lock_guard lock(mutex_);
    for (std::jthread& thread : threads_) thread.request_stop();
    threads_.clear();
  }
  void start(std::function<void(std::stop_token)> job) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([job = std::move(job)](std::stop_token stop) { job(stop); });
  }

 private:
  std::mutex mutex_;
  std::list<std::jthread> threads_;
};

class WaitingDispatcher final : public MainDispatcher {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    ready_.notify_one();
  }
  bool runNext(std::chrono::milliseconds timeout) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

class RecordingAlerts final : public UpdateAlerts {
 public:
  void showAlert(const std::string& title, const std::string&) override { titles.push_back(title); }
  std::vector<std::string> titles;
};

}  // namespace kestrune::testing
