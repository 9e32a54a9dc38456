/*
 * Runs the event loop on Qt by hanging every queued call and timer off one private QObject, so
 * destroying the loop drops whatever had not yet run. Timers are tracked by id in timers_, and
 * both a firing and cancel remove the entry.
 */
#include "app/qt_event_loop.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

namespace kestrune {

QtEventLoop::QtEventLoop() : context_(std::make_unique<QObject>()) {}

QtEventLoop::~QtEventLoop() = default;  // the context takes its timers and queued calls with it

void QtEventLoop::post(std::function<void()> fn) {
  // A queued connection defers fn to the event loop of the context's thread, even when posting
  // from that thread.
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

TimerHandle QtEventLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Ids start at 1 and only grow, so an old handle never matches a newer timer.
  const std::uint64_t id = ++lastId_;
  auto* timer = new QTimer(context_.get());
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context_.get(), [this, id, fn = std::move(fn)] {
    const auto it = timers_.find(id);
    // A timer cancelled after its timeout was already delivered finds no entry and does nothing.
    if (it == timers_.end()) return;
    // The timer is deleted later because this lambda runs inside its own timeout signal. The entry
    // is erased before fn runs, so fn may start or cancel timers without meeting it.
    it->second->deleteLater();
    timers_.erase(it);
    fn();
  });
  timers_.emplace(id, timer);
  timer->start(delay);
  return TimerHandle{id};
}

void QtEventLoop::cancel(TimerHandle timer) {
  const auto it = timers_.find(timer.id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second->deleteLater();
  timers_.erase(it);
}

SteadyTime QtEventLoop::now() const { return std::chrono::steady_clock::now(); }

}  // namespace kestrune
