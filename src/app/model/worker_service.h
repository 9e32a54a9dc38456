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
// A job that throws ends only itself: a job whose caller waits for its result hands the error
// over with it (submit); any other exception is written as a diagnostic line, and the worker
// goes on with the next job. A completion that throws is written as a diagnostic line too: the
// exception never reaches the event loop that runs it.
//
// Whoever owns the service calls stop() (or destroys it) before anything its jobs touch is
// destroyed: stop() asks the running jobs to stop, drops those not yet started, and joins.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/model/blocking_work.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"
#include "backend/backend_diagnostics.h"

namespace kestrune {

enum class WorkLane { readings, requests, longRunning, shutdown };

class WorkerService {
 public:
  // The loop must outlive the service; built and stopped on the loop's thread. `log` takes the
  // diagnostic lines of jobs and completions that fail, from any thread.
  explicit WorkerService(EventLoop& loop, DiagnosticWriter log = directDiagnostics());
  ~WorkerService();
  WorkerService(const WorkerService&) = delete;
  WorkerService& operator=(const WorkerService&) = delete;

  // Queues a job on the lane. Any thread; after stop() the job is dropped.
  void run(WorkLane lane, BlockingWork::Job job);
  void start(WorkLane lane, std::function<void(std::stop_token)> job);
  // Queues fn on the lane; the future gets what fn returns or the exception it throws (a job
  // dropped by stop() before it ran leaves a broken promise).
  template <typename Fn>
  std::future<std::invoke_result_t<Fn&, std::stop_token>> submit(WorkLane lane, Fn fn) {
    using Result = std::invoke_result_t<Fn&, std::stop_token>;
    auto task = std::make_shared<std::packaged_task<Result(std::stop_token)>>(std::move(fn));
    std::future<Result> result = task->get_future();
    start(lane, [task](std::stop_token stop) { (*task)(std::move(stop)); });
    return result;
  }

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
  std::function<void()> runOne(const BlockingWork::Job& job, std::stop_token stop) const;
  void complete(const std::function<void()>& done) const;

  EventLoop& loop_;
  const DiagnosticWriter log_;
  Lifetime lifetime_;
  std::stop_source stop_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> threadsStarted_{0};
  std::array<std::unique_ptr<Lane>, 4> lanes_;
  std::array<std::unique_ptr<LaneWork>, 4> views_;
};

}  // namespace kestrune
