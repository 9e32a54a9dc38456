#include "app/ui/chat_window_control.h"

#include <QTimer>

namespace kestrune::ui {
namespace {

constexpr int kWatchStepMs = 20;
constexpr int kWatchTicks = 10;  // 200 ms for the window manager to iconify

}  // namespace

ChatWindowControlX11::ChatWindowControlX11(QWidget* window) : window_(window) {
  watch_ = new QTimer;
  watch_->setInterval(kWatchStepMs);
  QObject::connect(watch_, &QTimer::timeout, [this] {
    if (!window_) {
      watch_->stop();
      return;
    }
    if (window_->isMinimized()) {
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

void ChatWindowControlX11::lower() {
  if (window_) window_->lower();
}

}  // namespace kestrune::ui
