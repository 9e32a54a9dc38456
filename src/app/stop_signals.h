#pragma once

// SIGINT and SIGTERM ask the program to quit, as closing its window does. The handlers are set
// as soon as the toolkit exists, before the window is built: a signal that comes while the
// program starts never ends it at once; it is kept, and acted on once the event loop runs and the
// action is set. The handler only writes a byte to a pipe, which the GUI thread's event loop
// reads, so the action runs there, between events, never inside the handler.

#include <QPointer>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace kestrune {

class StopSignals final {
 public:
  // On the GUI thread, once the QApplication exists; one at a time. Without a pipe (the process
  // is out of descriptors) the signals keep their usual effect.
  StopSignals();
  // Puts the handlers there were before back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What a signal does from now on, on the GUI thread, for as long as `context` lives (signals
  // after that are dropped). A signal that came before is acted on from the event loop.
  void setAction(QObject* context, std::function<void()> action);

 private:
  void readSignals();
  void act();

  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct PreviousHandlers;
  std::unique_ptr<PreviousHandlers> previous_;
  QPointer<QObject> context_;
  std::function<void()> action_;
  bool pending_ = false;
};

}  // namespace kestrune
