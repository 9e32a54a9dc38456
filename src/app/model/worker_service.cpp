/*
 * Runs queued jobs on worker threads that start on demand, one lane per WorkLane, and posts each
 * job's completion back to the event loop. run queues a job under the lane's mutex and starts a
 * worker only when queued jobs outnumber idle workers and the lane is below its capacity; work
 * takes jobs in order, runOne catches what they throw, and complete runs the completion on the
 * loop's thread. stop ends the lifetime first, then requests stop, drops queued jobs and joins
 * each worker.
 */
#include "app/model/worker_service.h"

#include <cassert>
#include <exception>
#include <string>
#include <utility>

namespace kestrune {

struct WorkerService::Lane {
  explicit Lane(std::size_t capacity) : capacity(capacity) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::deque<BlockingWork::Job> jobs;
  std::vector<std::thread> workers;
  // Workers waiting on wake; run compares it with the queue length to decide whether another
  // thread is needed.
  std::size_t idle = 0;
};

class WorkerService::LaneWork final : public BlockingWork {
 public:
  LaneWork(WorkerService& service, WorkLane lane) : service_(service), lane_(lane) {}
  void run(Job job) override { service_.run(lane_, std::move(job)); }

 private:
  WorkerService& service_;
  WorkLane lane_;
};

WorkerService::WorkerService(EventLoop& loop, DiagnosticWriter log) : loop_(loop), log_(std::move(log)) {
  // Capacities in WorkLane order: readings, requests, longRunning, shutdown.
  const std::array<std::size_t, 4> capacities = {1, 3, 2, 1};
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    lanes_[i] = std::make_unique<Lane>(capacities[i]);
    views_[i] = std::make_unique<LaneWork>(*this, static_cast<WorkLane>(i));
  }
}

WorkerService::~WorkerService() { stop(); }

BlockingWork& WorkerService::blocking(WorkLane lane) { return *views_[static_cast<std::size_t>(lane)]; }

void WorkerService::run(WorkLane which, BlockingWork::Job job) {
  Lane& lane = *lanes_[static_cast<std::size_t>(which)];
  std::lock_guard lock(lane.mutex);
  // stop sets the flag before it takes each lane's mutex to clear it, so once a lane is cleared no
  // job or worker can be added to it.
  if (stopping_.load()) return;
  lane.jobs.push_back(std::move(job));
  // Example: capacity 3, two workers of which one is idle, and two queued jobs gives 1 < 2, so a
  // third worker starts; at three workers no more start and jobs wait in order.
  if (lane.idle < lane.jobs.size() && lane.workers.size() < lane.capacity) {
    lane.workers.emplace_back([this, &lane] { work(lane); });
    threadsStarted_.fetch_add(1);
  }
  lane.wake.notify_one();
}

void WorkerService::start(WorkLane lane, std::function<void(std::stop_token)> job) {
  run(lane, [job = std::move(job)](std::stop_token stop) -> std::function<void()> {
    job(stop);
    // An empty completion means nothing is posted to the loop.
    return {};
  });
}

std::function<void()> WorkerService::runOne(const BlockingWork::Job& job, std::stop_token stop) const {
  try {
    return job(std::move(stop));
  } catch (const std::exception& e) {
    log_(LogChannel::u, std::string("worker: a job failed: ") + e.what());
  } catch (...) {
    log_(LogChannel::u, "worker: a job failed with an unknown error");
  }
  return {};
}

// Runs on the loop's thread, inside the toolkit's event dispatch, which an exception must not
// unwind through.
void WorkerService::complete(const std::function<void()>& done) const {
  try {
    done();
  } catch (const std::exception& e) {
    log_(LogChannel::u, std::string("worker: a completion failed: ") + e.what());
  } catch (...) {
    log_(LogChannel::u, "worker: a completion failed with an unknown error");
  }
}

void WorkerService::work(Lane& lane) {
  const std::stop_token stop = stop_.get_token();
  for (;;) {
    BlockingWork::Job job;
    {
      std::unique_lock lock(lane.mutex);
      ++lane.idle;
      // The wait ends on a queued job or a stop request; the stop check comes first, so queued
      // jobs are not taken after stop.
      lane.wake.wait(lock, stop, [&lane] { return !lane.jobs.empty(); });
      --lane.idle;
      if (stop.stop_requested()) return;
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
    }
    std::function<void()> done = runOne(job, stop);
    job = nullptr;  // what the job holds goes on this thread, before the completion runs
    // The guard lets the completion run only while the service lives, so `this` is still there.
    if (done && !stop.stop_requested()) {
      loop_.post(lifetime_.guard([this, done = std::move(done)] { complete(done); }));
    }
  }
}

void WorkerService::stop() {
  // exchange lets only the first call do the work.
  if (stopping_.exchange(true)) return;
  // Ended before the workers are joined, so a completion already posted to the loop finds the
  // guard closed.
  lifetime_.end();
  stop_.request_stop();
  for (auto& lane : lanes_) {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(lane->mutex);
      lane->jobs.clear();
      // The threads are moved out under the lock and joined without it, so a worker can still take
      // the lock on its way out.
      workers.swap(lane->workers);
    }
    for (std::thread& worker : workers) {
      assert(worker.get_id() != std::this_thread::get_id());
      worker.join();
    }
  }
}

}  // namespace kestrune
