#include "app/ui/chat_window_control.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace kestrune::ui {
namespace {

constexpr int kWatchStepMs = 20;
constexpr int kWatchTicks = 10;  // 200 ms for the window manager to iconify

// Gone from the screen: the window manager has iconified the window and the server has unmapped
// it (a window that is only marked as iconified may still be drawn for a moment).
bool goneFromScreen(QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return window->isMinimized() && (handle == nullptr || !handle->isExposed());
}

}  // namespace

ChatWindowControlX11::ChatWindowControlX11(QWidget* window) : window_(window) {
  watch_ = new QTimer;
  watch_->setInterval(kWatchStepMs);
  QObject::connect(watch_, &QTimer::timeout, [this] {
    if (!window_) {
      watch_->stop();
      return;
    }
    if (goneFromScreen(window_)) {
      finishMinimise(true);
    } else if (++watchTicks_ >= kWatchTicks) {
      finishMinimise(false);
    }
  });
}

ChatWindowControlX11::~ChatWindowControlX11() { delete watch_; }

bool ChatWindowControlX11::isMinimised() const {
  return window_ && (hiddenInstead_ || window_->isMinimized());
}

void ChatWindowControlX11::minimise(std::function<void()> whenHidden) {
  if (!window_) return;
  if (isMinimised()) {
    if (whenHidden) whenHidden();
    return;
  }
  whenHidden_ = std::move(whenHidden);
  watchTicks_ = 0;
  window_->showMinimized();
  watch_->start();
}

void ChatWindowControlX11::finishMinimise(bool minimised) {
  watch_->stop();
  if (!minimised && window_) {
    window_->hide();
    hiddenInstead_ = true;
    // The server has unmapped the window before anyone is told that it is gone.
    QGuiApplication::sync();
  }
  if (auto callback = std::exchange(whenHidden_, nullptr)) callback();
}

void ChatWindowControlX11::restoreAndActivate() {
  if (!window_) return;
  watch_->stop();
  whenHidden_ = nullptr;
  if (hiddenInstead_) {
    hiddenInstead_ = false;
    window_->show();
  }
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

}  // namespace kestrune::ui
