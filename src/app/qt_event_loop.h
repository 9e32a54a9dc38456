#pragma once

// The window logic's event loop on Qt's: posted work and timers run on the thread that built the
// loop (the GUI thread). Timers are precise single-shot timers, so a 16 ms frame tick stays 16 ms.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "app/model/event_loop.h"

class QObject;
class QTimer;

namespace kestrune {

class QtEventLoop final : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  void post(std::function<void()> fn) override;
  TimerHandle postAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel(TimerHandle timer) override;
  SteadyTime now() const override;

 private:
  std::unique_ptr<QObject> context_;  // lives on the loop thread; queued calls die with it
  std::unordered_map<std::uint64_t, QTimer*> timers_;
  std::uint64_t lastId_ = 0;
};

}  // namespace kestrune
