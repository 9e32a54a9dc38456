/*
 * Puts a small red stop button in the top-right corner of the primary screen, in a frameless
 * window that stays on top and never takes focus, and adds a tray icon with the same action where
 * a tray exists. StopControl owns both: present creates them once and stores the callback, and the
 * window and tray route their clicks through clicked(). remove hides both and defers their
 * deletion. The window reserves a panel strip along the top edge and fades in only when the
 * compositing check says so.
 */
#include "app/ui/stop_window.h"

#include <QAction>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSystemTrayIcon>

#include "app/ui/metrics.h"
#include "platform/panel_strip.h"

namespace kestrune::ui {
namespace {

// The desktop's system red.
const QColor kStopRed(255, 59, 48);
constexpr double kCornerRadius = 7.0;
constexpr double kFontSize = 12.5;
constexpr int kScreenMargin = 6;

QIcon trayIcon() {
  // A 22 by 22 transparent icon holding a 16 by 16 red rounded square, inset by 3 on each side.
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kStopRed);
  painter.drawRoundedRect(QRectF(3, 3, 16, 16), 4, 4);
  return QIcon(pixmap);
}

}  // namespace

StopWindow::StopWindow(std::function<void()> onStop)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      onStop_(std::move(onStop)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  // Closing the window never deletes it; only StopControl's remove does.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QString::fromUtf8(kTitle));

  button_ = new QPushButton(QString::fromUtf8(kTitle), this);
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setFlat(true);
  button_->setFont(designFont(kFontSize, QFont::Bold));
  button_->setToolTip(QString::fromUtf8(kToolTip));
  button_->setAccessibleName(QString::fromUtf8(kTitle));
  button_->setCursor(Qt::PointingHandCursor);
  // The stylesheet's red matches kStopRed, and a pressed button turns darker.
  button_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(255, 59, 48); border: none; "
                                        "border-radius: %1px; padding: 0 %2px; }"
                                        "QPushButton:pressed { background: rgb(215, 40, 32); }")
                             .arg(px(kCornerRadius))
                             .arg(px(10)));
  QObject::connect(button_, &QPushButton::clicked, this, [this] {
    if (onStop_) onStop_();
  });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button_);
  const QFontMetrics metrics(button_->font());
  // The width is the title's advance plus 10 of padding on each side, and the height is 24.
  setFixedSize(metrics.horizontalAdvance(QString::fromUtf8(kTitle)) + 2 * px(10), px(24));

  // Rounded corners without a compositing manager: the window itself is cut to the shape.
  QPainterPath shape;
  // The mask is built after setFixedSize because rect() must already have its final size.
  shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void StopWindow::presentWithoutFocus() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->geometry();
    // Example: a 1920-wide screen at 0 and an 80-wide window give x = 1920 − 80 − 6 = 1834 and y =
    // 6.
    move(area.right() + 1 - width() - kScreenMargin, area.top() + kScreenMargin);
    // A panel's strip along the top edge: maximised windows move their title bars below it, so a
    // click meant for their buttons never lands here. The strip is reserved from now until the
    // window goes, so the screen keeps one geometry for the whole run.
    QGuiApplication::sync();
    // The strip reaches 6 + 24 + 6 = 36 below the screen's top, covering the window and its
    // margins.
    reservedStrip_ = platform::reserveTopStrip(static_cast<unsigned long>(winId()), x(), width(),
                                               area.top() + kScreenMargin + height() + kScreenMargin);
    QGuiApplication::sync();
  }
  // When no check is set or the check returns false, there is no fade and the window appears at
  // full opacity.
  const bool fade = compositing_ && compositing_();
  if (fade) setWindowOpacity(0.0);
  show();
  raise();
  if (fade) {
    auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
    animation->setDuration(200);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation is parented to the window and deletes itself when it finishes.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

StopControl::StopControl(std::function<bool()> compositing) : compositing_(std::move(compositing)) {}

StopControl::~StopControl() { remove(); }

void StopControl::present(std::function<void()> onStop) {
  // The callback is replaced on every call, even when the window already exists, so a later
  // present redirects the next click.
  onStop_ = std::move(onStop);
  if (window_) return;
  // The window calls clicked() rather than the callback itself, so a click always reaches the
  // latest callback.
  window_ = new StopWindow([this] { clicked(); });
  window_->setCompositingCheck(compositing_);
  window_->presentWithoutFocus();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>(trayIcon());
    tray_->setToolTip(QString::fromUtf8(StopWindow::kToolTip));
    // The menu has no parent; remove deletes it through the tray's context menu.
    auto* menu = new QMenu;
    QObject::connect(menu->addAction(QString::fromUtf8(StopWindow::kTitle)), &QAction::triggered,
                     [this] { clicked(); });
    tray_->setContextMenu(menu);
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
      // Only a plain activation (Trigger) stops; other reasons, such as a context click, do not.
      if (reason == QSystemTrayIcon::Trigger) clicked();
    });
    tray_->show();
  }
}

void StopControl::remove() {
  if (tray_) {
    tray_->hide();
    tray_->contextMenu()->deleteLater();
    // release hands the tray icon from the unique_ptr over to the deferred deletion.
    tray_.release()->deleteLater();
  }
  if (window_) {
    // A click may be what removes the control: the window goes once its signal has returned.
    window_->hide();
    window_->deleteLater();
    window_ = nullptr;
  }
}

// window_ is guarded, so this also becomes false if the window was deleted elsewhere.
bool StopControl::isPresented() const { return !window_.isNull(); }

void StopControl::clicked() {
  // The callback may remove this control; keep a copy alive for the call.
  const auto onStop = onStop_;
  if (onStop) onStop();
}

}  // namespace kestrune::ui
