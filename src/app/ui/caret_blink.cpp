#include "app/ui/caret_blink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace kestrune::ui {

CaretBlinkTimeout::CaretBlinkTimeout(QObject* parent, std::chrono::milliseconds timeout)
    : QObject(parent), flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
  timer_.setSingleShot(true);
  timer_.setInterval(timeout);
  connect(&timer_, &QTimer::timeout, this, [this] { rest(); });
  QCoreApplication::instance()->installEventFilter(this);
  timer_.start();
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  // Leave the toolkit as it was found for whatever outlives this watcher.
  if (resting_) QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

bool CaretBlinkTimeout::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::FocusIn:
      wake();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void CaretBlinkTimeout::rest() {
  if (resting_ || flashTime_ <= 0) return;
  resting_ = true;
  // A flash time of zero makes every text field draw its caret steadily and stop its blink timer.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretBlinkTimeout::wake() {
  if (resting_) {
    resting_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
  }
  timer_.start();
}

}  // namespace kestrune::ui
