/*
 * Holds the two helpers that tie blocking work to stop and lifetime rules: runGuarded lets a job's
 * completion run only while a lifetime lasts, and AnyStop joins several stop tokens into one.
 */
#include "app/model/blocking_work.h"

#include <utility>

namespace kestrune {

void runGuarded(BlockingWork& work, const Lifetime& lifetime, BlockingWork::Job job) {
  // The guard is taken on the caller's thread when the work is queued, not when the job runs.
  work.run([guard = lifetime.guard([](const std::function<void()>& done) { done(); }),
            job = std::move(job)](std::stop_token stop) -> std::function<void()> {
    std::function<void()> done = job(stop);
    if (!done) return {};
    return [guard, done = std::move(done)]() mutable { guard(done); };
  });
}

AnyStop::AnyStop(std::initializer_list<std::stop_token> tokens) {
  for (const std::stop_token& token : tokens) {
    // Each link forwards a stop request into source_.
    links_.push_back(std::make_unique<std::stop_callback<Forward>>(token, Forward{source_}));
  }
}

}  // namespace kestrune
