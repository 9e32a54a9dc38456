/*
 * Builds the permission card: a section title that fades and rises into place on its first show,
 * then an Accessibility row and a Screen Recording row with a one-pixel divider between them.
 * setStatus hands each flag to its row. A row's setGranted swaps the enable and help buttons for a
 * check mark, recolours the dot and fades the hint when the row is visible. The help button builds
 * a popover from its stored title and steps and places it beneath itself within the screen; the
 * popover deletes itself when closed, which empties the button's guarded pointer.
 */
#include "app/ui/permission_card.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/ui/chat_drawing.h"
#include "app/ui/chat_palette.h"
#include "app/ui/fade.h"
#include "app/ui/metrics.h"

namespace kestrune::ui {
namespace {

constexpr int kPopoverWidth = 280;
// What the user does on this desktop, in the words of the help steps (there is no switch per
// application here).
constexpr const char* kAccessibilityHint = "Click \"Enable →\" to turn on the desktop's accessibility.";
constexpr const char* kScreenRecordingHint = "Kestrune needs an X11 session to see the screen; the help button shows how.";
constexpr const char* kSectionTitle = "Grant permissions to continue";

// Plain text format keeps the quotes and arrows in these strings from being read as rich text; the
// colour goes through the palette's window-text role, which a label paints its text with.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

const QStringList& accessibilityHelpSteps() {
  // Built once on the first call and returned by reference; each help button keeps its own copy.
  static const QStringList steps = {
      QStringLiteral("Click \"Enable →\" next to Accessibility"),
      QStringLiteral("Kestrune asks \"Turn on accessibility?\""),
      QStringLiteral("Click \"Turn On\" to switch on the desktop's accessibility bus"),
      QStringLiteral("If it stays off, turn on assistive technologies in your desktop's accessibility settings"),
      QStringLiteral("Restart applications that were open before, so that Kestrune can see them"),
      QStringLiteral("Wait for the dot next to Accessibility to turn green"),
  };
  return steps;
}

const QStringList& screenRecordingHelpSteps() {
  static const QStringList steps = {
      QStringLiteral("Kestrune takes screenshots through the X server, so it needs an X11 session"),
      QStringLiteral("In a Wayland session no application may capture the screen or send input"),
      QStringLiteral("Log out, then choose an X11 (\"Xorg\") session on the login screen"),
      QStringLiteral("Log in again and start Kestrune"),
      QStringLiteral("When you start Kestrune from a terminal, make sure DISPLAY is set"),
      QStringLiteral("Wait for the dot next to Screen Recording to turn green"),
  };
  return steps;
}

// --- popover -------------------------------------------------------------------------------------

PermissionHelpPopover::PermissionHelpPopover(const QString& title, const QStringList& steps, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
  // As a Qt::Popup the frame closes when the user clicks elsewhere, and closing deletes it, so the
  // help button's pointer goes null and the next click builds a fresh popover.
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, palette::white);
  setPalette(p);
  setAccessibleName(QStringLiteral("How to enable %1").arg(title));

  // Every label gets the size its text needs at its width, so a step that wraps to three lines
  // is as tall as three lines and the popover is as tall as all of them.
  const int inner = px(kPopoverWidth) - 2 * px(16);
  // The inner width is 280 minus 16 on each side, 248; the heading and the step labels are sized
  // to it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(px(16), px(16), px(16), px(16));
  column->setSpacing(px(12));
  // SetFixedSize makes the layout hold the frame at its size hint instead of letting it be
  // resized.
  column->setSizeConstraint(QLayout::SetFixedSize);
  heading_ = label(QStringLiteral("How to enable %1").arg(title), designFont(14, QFont::DemiBold),
                   palette::primaryText, this);
  heading_->setWordWrap(true);
  heading_->setFixedSize(inner, heading_->heightForWidth(inner));
  column->addWidget(heading_);
  if (!steps.isEmpty()) {
    const QFont numberFont = designFont(13, QFont::Medium);
    const QFontMetrics numberMetrics(numberFont);
    int numberWidth = 0;
    // The number column is as wide as the widest of "1." to "N.", so every step's text starts at
    // the same x.
    for (int i = 0; i < steps.size(); ++i)
      numberWidth = std::max(numberWidth, numberMetrics.horizontalAdvance(QStringLiteral("%1.").arg(i + 1)));
    // Example: a 14-wide number column leaves 248 − 14 − 8 = 226 for the text; the floor of 1
    // keeps the width passed to heightForWidth positive.
    const int textWidth = std::max(1, inner - numberWidth - px(8));
    auto* list = new QVBoxLayout;
    list->setSpacing(px(8));
    for (int i = 0; i < steps.size(); ++i) {
      auto* line = new QHBoxLayout;
      line->setSpacing(px(8));
      auto* number = label(QStringLiteral("%1.").arg(i + 1), numberFont, palette::accent, this);
      number->setFixedWidth(numberWidth);
      auto* text = label(steps[i], designFont(13), palette::secondaryText, this);
      text->setWordWrap(true);
      // The label is fixed to its wrapped height at that width, so each line holds as many text
      // lines as its step needs.
      text->setFixedSize(textWidth, text->heightForWidth(textWidth));
      text->setAccessibleName(QStringLiteral("%1. %2").arg(i + 1).arg(steps[i]));
      line->addWidget(number, 0, Qt::AlignTop);
      line->addWidget(text, 0, Qt::AlignTop);
      list->addLayout(line);
      // Kept so that stepLines can read back what is shown.
      steps_.append(qMakePair(number, text));
    }
    column->addLayout(list);
  }
  // Activating first makes totalSizeHint reflect every label's fixed size before the frame's
  // height is fixed to it.
  column->activate();
  setFixedSize(px(kPopoverWidth), column->totalSizeHint().height());
}

QString PermissionHelpPopover::heading() const { return heading_->text(); }

QList<QPair<QString, QString>> PermissionHelpPopover::stepLines() const {
  QList<QPair<QString, QString>> out;
  for (const auto& [number, text] : steps_) out.append(qMakePair(number->text(), text->text()));
  return out;
}

// --- help button ---------------------------------------------------------------------------------

PermissionHelpButton::PermissionHelpButton(const QString& title, const QStringList& steps, QWidget* parent)
    : QAbstractButton(parent), title_(title), steps_(steps) {
  // Without WA_Hover the widget gets no HoverEnter or HoverLeave events, and event() relies on
  // those for the dimmed look.
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QStringLiteral("Help for %1").arg(title));
  setAccessibleDescription(QStringLiteral("Shows how to enable %1").arg(title));
  setToolTip(QStringLiteral("How to enable %1").arg(title));
  // Each click goes to present, which does nothing while a popover is already visible.
  connect(this, &QAbstractButton::clicked, this, [this] { present(); });
}

QSize PermissionHelpButton::sizeHint() const { return QSize(px(16), px(16)); }

void PermissionHelpButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(hovering_ ? 0.7 : 1.0);
  // Example: a 16 by 16 button gives a side of 14 and a box at (1, 1), leaving one pixel around
  // the circle.
  const double side = std::min(width(), height()) - 2;
  const QRectF box(QPointF((width() - side) / 2.0, (height() - side) / 2.0), QSizeF(side, side));
  drawQuestionMarkCircle(painter, box, palette::secondaryText, 1.2);
}

bool PermissionHelpButton::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
    // Hover changes only trigger a repaint; the event still goes on to the base class, so pressing
    // and clicking work as usual.
    hovering_ = event->type() == QEvent::HoverEnter;
    update();
  }
  return QAbstractButton::event(event);
}

void PermissionHelpButton::present() {
  if (isPresented()) return;
  // The popover is parented to the button; adjustSize settles its size before its position is
  // worked out.
  popover_ = new PermissionHelpPopover(title_, steps_, this);
  popover_->adjustSize();
  // Below the button, centred on it, kept on its screen; above the button when the screen ends
  // below it.
  QPoint at = mapToGlobal(QPoint(width() / 2 - popover_->width() / 2, height() + px(6)));
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // Example: an area from 0 to 1919 and a 280-wide popover keep x within 0 to 1640. The max
    // keeps the range valid when the popover is wider than the area, pinning it to the left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - popover_->width())));
    if (at.y() + popover_->height() > area.bottom() + 1) {
      // Above means 6 above the button's top edge, and never higher than the top of the available
      // area.
      const int above = mapToGlobal(QPoint(0, 0)).y() - px(6) - popover_->height();
      at.setY(std::max(area.top(), above));
    }
  }
  popover_->move(at);
  popover_->show();
}

// --- dot, title ----------------------------------------------------------------------------------

PermissionDot::PermissionDot(QWidget* parent) : QWidget(parent) { setFixedSize(px(7), px(7)); }

void PermissionDot::setGranted(bool granted) {
  granted_ = granted;
  update();
}

QSize PermissionDot::sizeHint() const { return QSize(px(7), px(7)); }

void PermissionDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(granted_ ? palette::granted : palette::missing);
  painter.drawEllipse(QRectF(rect()));
}

PermissionSectionTitle::PermissionSectionTitle(QWidget* parent) : QWidget(parent) {
  setFont(designFont(13, QFont::Medium));
  setAccessibleName(QString::fromUtf8(kSectionTitle));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The animation runs from 0 to 1 over 260 ms, easing out. Each value is stored in progress_ and
  // repainted, and paintEvent turns it into opacity and offset.
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(260);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    progress_ = v.toDouble();
    update();
  });
}

QSize PermissionSectionTitle::sizeHint() const {
  const QFontMetrics metrics(font());
  // The title's own bottom padding of 12 is part of it.
  return QSize(metrics.horizontalAdvance(QString::fromUtf8(kSectionTitle)), metrics.height() + px(12));
}

void PermissionSectionTitle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show animates; later shows paint at whatever progress the animation has
  // reached, which is in place once it has finished.
  if (hasAppeared_) return;
  hasAppeared_ = true;
  animation_->start();
}

void PermissionSectionTitle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // progress_ starts at 0, so the title stays invisible until the animation runs.
  painter.setOpacity(progress_);
  painter.setFont(font());
  painter.setPen(palette::secondaryText);
  // The bottom 12 that sizeHint reserves stays empty below the text.
  const QRectF textBox(0, 0, width(), height() - px(12));
  // Example: at progress 0.5 the text is half transparent and 3 down; at 1 it sits on the box's
  // vertical centre.
  painter.drawText(textBox.translated(0, 6 * (1 - progress_)), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(kSectionTitle));
}

// --- rows and card -------------------------------------------------------------------------------

PermissionRow::PermissionRow(const QString& title, const QStringList& helpSteps, const QString& hint,
                             std::function<void()> onEnable, QWidget* parent)
    : QWidget(parent), title_(title) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(4));

  auto* line = new QWidget(this);
  // The line is at least 44 high, so a row keeps its height even when its buttons are hidden.
  line->setMinimumHeight(px(44));
  auto* lineLayout = new QHBoxLayout(line);
  lineLayout->setContentsMargins(0, 0, 0, 0);
  lineLayout->setSpacing(px(10));
  dot_ = new PermissionDot(line);
  lineLayout->addWidget(dot_, 0, Qt::AlignVCenter);
  auto* titleLabel = label(title, designFont(14), palette::primaryText, line);
  // The title takes the spare width with stretch 1, which pushes the check mark and the buttons to
  // the right edge.
  lineLayout->addWidget(titleLabel, 1, Qt::AlignVCenter);
  check_ = label(QStringLiteral("✓"), designFont(13), palette::granted, line);
  check_->setAccessibleName(QStringLiteral("%1 granted").arg(title));
  lineLayout->addWidget(check_, 0, Qt::AlignVCenter);

  buttons_ = new QWidget(line);
  auto* buttonColumn = new QVBoxLayout(buttons_);
  buttonColumn->setContentsMargins(0, 0, 0, 0);
  buttonColumn->setSpacing(px(4));
  enable_ = new CapsuleButton(QStringLiteral("Enable →"), designFont(12.5, QFont::Medium), palette::accent,
                              QMarginsF(12, 6, 12, 6), 0.85, buttons_);
  enable_->setAccessibleName(QStringLiteral("Enable %1").arg(title));
  enable_->setAccessibleDescription(QStringLiteral("Enable →"));
  help_ = new PermissionHelpButton(title, helpSteps, buttons_);
  buttonColumn->addWidget(enable_, 0, Qt::AlignRight);
  buttonColumn->addWidget(help_, 0, Qt::AlignRight);
  lineLayout->addWidget(buttons_, 0, Qt::AlignVCenter);
  column->addWidget(line);

  hint_ = label(hint, designFont(12), palette::secondaryText, this);
  hint_->setWordWrap(true);
  // 17 is the dot's 7 plus the line's spacing of 10, so the hint starts directly under the title
  // text.
  hint_->setContentsMargins(px(17), 0, 0, 0);
  column->addWidget(hint_);

  // The callback moves into the lambda; an empty one makes the button do nothing.
  connect(enable_, &QAbstractButton::clicked, this, [onEnable = std::move(onEnable)] {
    if (onEnable) onEnable();
  });
  // granted_ is already false, so this call counts as no change: the buttons and the hint show at
  // once, without a fade.
  setGranted(false);
}

void PermissionRow::setGranted(bool granted) {
  const bool changed = granted != granted_;
  granted_ = granted;
  dot_->setGranted(granted);
  check_->setVisible(granted);
  buttons_->setVisible(!granted);
  // The hint fades only when the state really changed and the row is on screen; otherwise its
  // visibility is set straight away, so a hidden row is already correct when it is shown.
  if (changed && isVisible()) {
    // The hint comes and goes with a 0.18 s fade.
    if (granted) {
      fadeOut(hint_, 180);
    } else {
      fadeIn(hint_, 180);
    }
  } else {
    hint_->setVisible(!granted);
  }
  // The names are reset on every call, and the dot takes the row's description as its name, e.g.
  // "Accessibility is missing".
  setAccessibleName(title_);
  setAccessibleDescription(granted ? QStringLiteral("%1 is granted").arg(title_)
                                   : QStringLiteral("%1 is missing").arg(title_));
  dot_->setAccessibleName(accessibleDescription());
}

PermissionStatusCard::PermissionStatusCard(std::function<void()> onEnableAccessibility,
                                           std::function<void()> onEnableScreenRecording, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(QString::fromUtf8(kSectionTitle));
  auto* column = new QVBoxLayout(this);
  // 2 of margin on each side, and 10 between the title, the rows and the divider.
  column->setContentsMargins(px(2), 0, px(2), 0);
  column->setSpacing(px(10));
  title_ = new PermissionSectionTitle(this);
  column->addWidget(title_);
  accessibility_ = new PermissionRow(QString::fromUtf8(kAccessibilityTitle), accessibilityHelpSteps(),
                                     QString::fromUtf8(kAccessibilityHint), std::move(onEnableAccessibility), this);
  column->addWidget(accessibility_);
  // The divider is a 1-pixel frame filled with the outline colour through its palette's window
  // role, which autoFillBackground paints.
  auto* divider = new QFrame(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette p = divider->palette();
  p.setColor(QPalette::Window, palette::outline);
  divider->setPalette(p);
  column->addWidget(divider);
  screenRecording_ = new PermissionRow(QString::fromUtf8(kScreenRecordingTitle), screenRecordingHelpSteps(),
                                       QString::fromUtf8(kScreenRecordingHint), std::move(onEnableScreenRecording),
                                       this);
  column->addWidget(screenRecording_);
}

// Each row fades its hint only when its own flag changes.
void PermissionStatusCard::setStatus(const PermissionStatus& status) {
  accessibility_->setGranted(status.accessibilityGranted);
  screenRecording_->setGranted(status.screenRecordingGranted);
}

}  // namespace kestrune::ui
