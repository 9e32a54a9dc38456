#pragma once

// Blocking requests off the GUI thread: each job runs on a worker thread of its own and hands back
// the completion, which is posted to the event loop. Destroying the workers stops the jobs (through
// their stop token) and joins them; completions that were posted but have not run yet are dropped.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

#include "app/model/event_loop.h"

namespace kestrune {

class RequestWorkers {
 public:
  explicit RequestWorkers(EventLoop& loop) : loop_(loop) {}
  ~RequestWorkers();
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // Returns the completion to run on the loop thread (or nothing to deliver).
  using Job = std::function<std::function<void()>(std::stop_token)>;

  // Loop thread only.
  void run(Job job);

  // Workers not yet reaped (finished ones are reaped by the next run()).
  std::size_t workerCount() const { return workers_.size(); }

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  EventLoop& loop_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::list<Worker> workers_;
};

}  // namespace kestrune
