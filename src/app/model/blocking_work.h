#pragma once

// Where the window logic runs what may block (D-Bus readings, screen grabs, the capture retry
// loop, backend requests): never on the GUI thread. A job gets a stop token and returns the
// completion to run on the event loop's thread. The program's implementation is WorkerService
// (a few long-lived workers); tests run jobs inline or by hand.

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "app/model/lifetime.h"

namespace kestrune {

class BlockingWork {
 public:
  virtual ~BlockingWork() = default;
  // Returns the completion to run on the loop thread, or nothing.
  using Job = std::function<std::function<void()>(std::stop_token)>;
  // Starts the job elsewhere; its completion is posted to the loop unless the work was stopped
  // first. Any thread.
  virtual void run(Job job) = 0;
};

// Runs the job on `work`; its completion runs only while `lifetime` has not ended.
void runGuarded(BlockingWork& work, const Lifetime& lifetime, BlockingWork::Job job);

// One stop token that is requested as soon as any of the given ones is. Lives as long as the work
// that uses its token.
class AnyStop {
 public:
  AnyStop(std::initializer_list<std::stop_token> tokens);
  AnyStop(const AnyStop&) = delete;
  AnyStop& operator=(const AnyStop&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source target;
    void operator()() { target.request_stop(); }
  };
  std::stop_source source_;
  std::vector<std::unique_ptr<std::stop_callback<Forward>>> links_;
};

}  // namespace kestrune
