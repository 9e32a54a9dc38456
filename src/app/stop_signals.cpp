/*
 * Routes SIGINT and SIGTERM through a non-blocking pipe. The handler writes one byte, and a socket
 * notifier on the read end wakes the GUI thread, where readSignals drains the pipe and calls act.
 * act runs the action only once setAction has supplied one and its context still lives. Before
 * that it sets pending_, which setAction turns into a queued call. The handlers in place before
 * are saved at construction and put back on destruction.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <utility>

namespace kestrune {

namespace {

// The pipe's write end, for the handler: a lock-free atomic is safe to read in a signal handler.
std::atomic<int> g_signalWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int) {
  // errno is saved and restored because write may change it under the interrupted code.
  const int savedErrno = errno;
  const int fd = g_signalWriteEnd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);  // a full pipe already holds a signal to act on
  }
  errno = savedErrno;
}

constexpr int kSignals[] = {SIGINT, SIGTERM};

}  // namespace

struct StopSignals::PreviousHandlers {
  struct sigaction actions[std::size(kSignals)];
};

StopSignals::StopSignals() {
  // Non-blocking ends keep both the handler's write and the drain loop from waiting; close-on-exec
  // keeps the descriptors out of executed programs.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_[0] = pipe_[1] = -1;
    // On failure no notifier, handler or saved handlers are set, so the signals keep their usual
    // effect and the destructor restores nothing.
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readSignals(); });
  // The write end is published before the handlers are installed, so a signal arriving right after
  // installation already finds the pipe.
  g_signalWriteEnd.store(pipe_[1]);
  previous_ = std::make_unique<PreviousHandlers>();
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_->actions[i]);
}

StopSignals::~StopSignals() {
  if (previous_) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_->actions[i], nullptr);
  }
  g_signalWriteEnd.store(-1);
  notifier_.reset();
  for (const int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void StopSignals::setAction(QObject* context, std::function<void()> action) {
  context_ = context;
  action_ = std::move(action);
  // std::exchange clears the flag as it reads it, so a remembered signal is acted on once, from
  // the event loop rather than inside this call.
  if (std::exchange(pending_, false) && notifier_) {
    QMetaObject::invokeMethod(notifier_.get(), [this] { act(); }, Qt::QueuedConnection);
  }
}

void StopSignals::readSignals() {
  char buffer[64];
  bool came = false;
  while (::read(pipe_[0], buffer, sizeof buffer) > 0) came = true;
  if (came) act();
}

void StopSignals::act() {
  if (!action_) {
    pending_ = true;
  } else if (context_) {
    action_();
  }
}

}  // namespace kestrune
