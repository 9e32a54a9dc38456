#pragma once

// One QApplication per test program, made on first use on the calling (main) thread. Unit tests
// draw offscreen; desktop tests (DISPLAY set inside scripts/desktop-session) use the X server.

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace kestrune::testing {

inline QApplication& qtApp(bool offscreen) {
  static int argc = 1;
  static char name[] = "kestrune-tests";
  static char* argv[] = {name, nullptr};
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: at process exit Qt's thread storage is gone before static destructors run.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until the condition holds or the limit passes; the condition's last value.
inline bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() >= limit.count()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

inline void pumpFor(std::chrono::milliseconds span) {
  pumpUntil([] { return false; }, span);
}

}  // namespace kestrune::testing
