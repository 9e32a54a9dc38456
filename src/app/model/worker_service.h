#pragma once

// The window's one background-work service: a small fixed set of long-lived workers, grouped in
// lanes so that a long job of one kind never holds up another kind.
//
//   readings     1 worker   permission readings, the start-up checks, the accessibility switch
//   requests     3 workers  backend requests (gate, summary, sign-in, update feed), start-up work
//   longRunning  2 workers  jobs that may last as long as a run, and captures (the first-screen
//                           capture loop, the launch's permission requests and its one capture)
//   shutdown     1 worker   the bounded wait for the run thread when the program quits
//
// A lane's workers start when its first jobs arrive and live until stop(); jobs of a lane run in
// the order they were given. Every job gets the service's stop token. A job's completion is
// posted to the event loop, and dropped if the service has stopped by the time it would run.
//
// Whoever owns the service calls stop() (or destroys it) before anything its jobs touch is
// destroyed: stop() asks the running jobs to stop, drops those not yet started, and joins.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/model/blocking_work.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"

namespace kestrune {

enum class WorkLane { readings, requests, longRunning, shutdown };

class WorkerService {
 public:
  // The loop must outlive the service; built and stopped on the loop's thread.
  explicit WorkerService(EventLoop& loop);
  ~WorkerService();
  WorkerService(const WorkerService&) = delete;
  WorkerService& operator=(const WorkerService&) = delete;

  // Queues a job on the lane. Any thread; after stop() the job is dropped.
  void run(WorkLane lane, BlockingWork::Job job);
  void start(WorkLane lane, std::function<void(std::stop_token)> job);

  // The lane as the window logic's work interface.
  BlockingWork& blocking(WorkLane lane);

  // Stops and joins every worker (see above). Idempotent; not from one of the workers.
  void stop();
  bool stopped() const { return stopping_.load(); }

  // How many worker threads the service has started so far.
  std::size_t threadsStarted() const { return threadsStarted_.load(); }

 private:
  struct Lane;
  class LaneWork;
  void work(Lane& lane);

  EventLoop& loop_;
  Lifetime lifetime_;
  std::stop_source stop_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> threadsStarted_{0};
  std::array<std::unique_ptr<Lane>, 4> lanes_;
  std::array<std::unique_ptr<LaneWork>, 4> views_;
};

}  // namespace kestrune
