#include "observation/row_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::observation {
namespace {

unsigned onlineProcessors() { return std::thread::hardware_concurrency(); }

std::atomic<detail::ProcessorCount> g_processorCount{onlineProcessors};

// A few long-lived workers for row-parallel filtering. They live for the process so no thread is
// started per frame; one job runs at a time. Worker i runs its parts in slot i, the caller in 0.
class RowPool {
 public:
  static RowPool& shared() {
    static RowPool* pool = new RowPool(rowBandSlots());
    return *pool;  // never destroyed: workers may still be parked at exit
  }
  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Runs job(slot, part) for part in [0, parts) on the caller and the workers; returns when all ran.
  void run(unsigned parts, const std::function<void(unsigned, unsigned)>& job) {
    std::lock_guard submit(submitMutex_);
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      parts_ = parts;
      nextPart_ = 1;  // the caller takes part 0
      pending_ = parts - 1;
    }
    wake_.notify_all();
    job(0, 0);
    for (;;) {  // the caller helps with what the workers have not picked up
      unsigned part;
      {
        std::lock_guard lock(mutex_);
        if (nextPart_ >= parts_) break;
        part = nextPart_++;
      }
      job(0, part);
      std::lock_guard lock(mutex_);
      --pending_;
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
  }

 private:
  explicit RowPool(unsigned threads) {
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
    for (auto& w : workers_) w.detach();
  }
  void work(unsigned slot) {
    for (;;) {
      const std::function<void(unsigned, unsigned)>* job;
      unsigned part;
      {
        // Any part of the current job that nobody has taken yet; a worker keeps taking parts
        // until the job has none left.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return job_ != nullptr && nextPart_ < parts_; });
        part = nextPart_++;
        job = job_;
      }
      (*job)(slot, part);
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) done_.notify_all();
    }
  }
  std::vector<std::thread> workers_;
  std::mutex submitMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned, unsigned)>* job_ = nullptr;
  unsigned parts_ = 0;
  unsigned nextPart_ = 0;
  unsigned pending_ = 0;
};

}  // namespace

unsigned rowBandSlots() {
  // Worker i always runs in slot i: a count taken again later, with fewer processors online,
  // would size a scratch with fewer slots than there are workers. Asking does not start them.
  static const unsigned slots = std::min(8u, std::max(1u, g_processorCount.load()()));
  return slots;
}

detail::ProcessorCount detail::exchangeProcessorCount(ProcessorCount count) { return g_processorCount.exchange(count); }

void forRowBands(int rows, std::size_t workPerRow, const std::function<void(int, int)>& fn, int alignment) {
  forRowBandSlots(rows, workPerRow, [&](unsigned, int y0, int y1) { fn(y0, y1); }, alignment);
}

void forRowBandSlots(int rows, std::size_t workPerRow, const std::function<void(unsigned, int, int)>& fn,
                     int alignment) {
  if (rows <= 0) return;
  alignment = std::max(alignment, 1);
  const std::size_t total = workPerRow * static_cast<std::size_t>(rows);
  if (total < 200'000 || rows < 16) {
    fn(0, 0, rows);
    return;
  }
  RowPool& pool = RowPool::shared();
  const unsigned parts = std::min<unsigned>(pool.size() * 2, static_cast<unsigned>(rows));
  int chunk = (rows + static_cast<int>(parts) - 1) / static_cast<int>(parts);
  chunk = (chunk + alignment - 1) / alignment * alignment;
  std::mutex failureMutex;
  std::exception_ptr failure;
  const std::function<void(unsigned, unsigned)> job = [&](unsigned slot, unsigned part) {
    const int b = static_cast<int>(part) * chunk;
    const int e = std::min(rows, b + chunk);
    if (b >= e) return;
    try {
      fn(slot, b, e);
    } catch (...) {
      std::lock_guard lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  pool.run(parts, job);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrune::observation
