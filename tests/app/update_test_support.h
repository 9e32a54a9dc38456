#pragma once

// Pieces the update-check tests share: work on threads whose completions wait for the test's
// thread, and alerts that only record their titles.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "app/model/blocking_work.h"
#include "app/model/update_manager.h"

namespace kestrune::testing {

// Every job on a thread of its own, so that checks can be held open side by side. Completions
// wait until the test's thread (the GUI thread here) runs them; destruction asks the jobs to stop,
// joins them and drops completions that were not run.
class ThreadPerJobWork final : public BlockingWork {
 public:
  ~ThreadPerJobWork() override {
    std::list<std::jthread> threads;
    {
      std::lock_guard lock(threadsMutex_);
      threads.swap(threads_);
    }
    for (std::jthread& thread : threads) thread.request_stop();
  }
  void run(Job job) override {
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back([this, job = std::move(job)](std::stop_token stop) {
      std::function<void()> done = job(stop);
      if (!done) return;
      {
        std::lock_guard lock(queueMutex_);
        completions_.push_back(std::move(done));
      }
      ready_.notify_one();
    });
  }
  // Runs the next completion, waiting for it up to the timeout; false when none came.
  bool runNextCompletion(std::chrono::milliseconds timeout) {
    std::function<void()> fn;
    {
      std::unique_lock lock(queueMutex_);
      if (!ready_.wait_for(lock, timeout, [this] { return !completions_.empty(); })) return false;
      fn = std::move(completions_.front());
      completions_.pop_front();
    }
    fn();
    return true;
  }

 private:
  std::mutex queueMutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> completions_;
  std::mutex threadsMutex_;
  std::list<std::jthread> threads_;
};

class RecordingAlerts final : public UpdateAlerts {
 public:
  void showAlert(const std::string& title, const std::string&) override { titles.push_back(title); }
  std::vector<std::string> titles;
};

}  // namespace kestrune::testing
