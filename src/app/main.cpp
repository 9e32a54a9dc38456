#include <fontconfig/fontconfig.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/application.h"
#include "app/desktop_platform.h"
#include "app/stop_signals.h"
#include "build_config.h"
#include "foundation/diagnostics.h"
#include "platform/availability.h"
#include "platform/initialize.h"
#include "platform/native_events.h"
#include "app/model/worker_service.h"
#include "app/qt_event_loop.h"
#include "platform/desktop.h"

namespace {

// An error that nothing else took ends the program with one line on standard error.
int uncaught(std::string_view what) {
  std::cerr << "kestrune: " << kestrune::cleanLogMessage(what) << "\n";
  return 1;
}

// While a screen reader listens for keys, the toolkit's accessibility bridge holds every key that
// reaches a window until the reader answers (or its 100 ms time-out passes), then hands it back to
// its widget. A key left held when the program quits (the Alt of an Alt+F4 that closed the window,
// say) is never freed, and one whose widget is gone by the answer is dropped without being freed.
// So after a key, the quit lets the answers in while the widgets are still there (hidden: the run
// has ended and the surfaces have left the screen before).
class RecentKeys final : public QAbstractNativeEventFilter {
 public:
  // The bridge's time-out, with room for a busy machine to deliver its answer.
  static constexpr std::chrono::milliseconds kAnswerTime{300};
  // However many keys still come in, the quit goes on after this.
  static constexpr std::chrono::milliseconds kLongestWait{2000};

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (kestrune::platform::isNativeKeyEvent(std::string_view(eventType.constData(), eventType.size()), message)) {
      lastKey_ = std::chrono::steady_clock::now();
    }
    return false;
  }

  // Handles events until the bridge has had its time to answer the last key. What arrived while
  // the quit waited for the run (answers, keys read only now) is taken in first.
  void letAnswersIn() const {
    if (!lastKey_) return;
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *lastKey_ + kAnswerTime || now >= start + kLongestWait) return;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> lastKey_;
};

int run(int argc, char** argv) {
  kestrune::platform::initialize();
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "kestrune " << kestrune::build::kVersion << "\n";
    return 0;
  }

  // Without an X display no window can open: say why on standard error.
  if (const auto reason = kestrune::noWindowReason()) {
    std::cerr << "kestrune: " << *reason << "\n";
    return 1;
  }
  std::unique_ptr<kestrune::platform::Input> input = kestrune::platform::createInput();
  if (input->unavailable() == kestrune::platform::Unavailable::noDisplay) {
    std::cerr << "kestrune: Kestrune needs an X11 desktop session: the X display "
              << (std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "") << " does not answer.\n";
    return 1;
  }
  // The window belongs on the X display that the rest of the program drives (set before any
  // other thread runs: changing the environment races with reading it).
  qputenv("QT_QPA_PLATFORM", "xcb");

  // The toolkit's start-up runs beside two workers that prepare what the window needs next: the
  // font configuration (reading it takes a good part of the start; the window's first text finds
  // it ready) and the desktop with the run engine (several X and bus connections).
  kestrune::AppRuntime runtime;
  runtime.work->start(kestrune::WorkLane::requests, [](std::stop_token) { FcInit(); });
  auto desktop = kestrune::buildDesktopPlatform(*runtime.work, std::move(input));

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrune"));
  QApplication::setApplicationDisplayName(QStringLiteral("Kestrune"));
  QApplication::setApplicationVersion(QString::fromUtf8(kestrune::build::kVersion));
  // The desktop entry's id is the program's own bundle identifier.
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));
  // The menu bar stays in the window, also on desktops with a global menu (asking the session bus
  // for one also holds the window's start up).
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  // SIGINT and SIGTERM quit as closing the window does; one that comes while the window is being
  // built is kept for the event loop.
  kestrune::StopSignals stopSignals;
  RecentKeys recentKeys;
  app.installNativeEventFilter(&recentKeys);
  // The toolkit's list of fonts, read once the toolkit is up, while the window is being built
  // (the application's shutdown joins it, before the QApplication goes).
  runtime.work->start(kestrune::WorkLane::requests, [](std::stop_token) { (void)QFontDatabase::families(); });

  int status = 0;
  try {
    // The desktop's future hands over an error of building it.
    kestrune::Application application(app, runtime, desktop.get());
    stopSignals.setAction(application.window(), [&application] { application.quit(); });
    application.start();
    status = QApplication::exec();
    // The run ends and the surfaces go at once; only then the bridge's answers come in.
    application.endRunAndHide();
    recentKeys.letAnswersIn();
  }  // the ordered shutdown, before the QApplication goes
  catch (const std::exception& error) {
    // The application stopped the workers before its desktop went; jobs of the toolkit's own
    // (the font list) may still use it.
    runtime.work->stop();
    status = uncaught(error.what());
  } catch (...) {
    runtime.work->stop();
    status = uncaught("an unknown error");
  }
  runtime.loop.reset();  // its queued calls go while the toolkit is still there
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return uncaught(error.what());
  } catch (...) {
    return uncaught("an unknown error");
  }
}
