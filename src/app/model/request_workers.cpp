/*
 * Runs each job on a thread of its own and posts the job's completion to the event loop unless the
 * job was stopped or returned nothing.
 */
#include "app/model/request_workers.h"

namespace kestrune {

RequestWorkers::~RequestWorkers() {
  alive_->store(false);
  // Every thread is asked to stop before any is joined, so the joins do not wait on jobs one by
  // one.
  for (auto& worker : workers_) worker.thread.request_stop();
  workers_.clear();  // joins
}

void RequestWorkers::run(Job job) {
  workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([&loop = loop_, alive = alive_, finished, job = std::move(job)](std::stop_token stop) {
    std::function<void()> deliver = job(stop);
    if (!stop.stop_requested() && deliver) {
      loop.post([alive, deliver = std::move(deliver)] {
        // The alive flag, cleared first in the destructor, drops completions already posted.
        if (alive->load()) deliver();
      });
    }
    finished->store(true);
  });
  workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

}  // namespace kestrune
