/*
 * Implements the composer: a borderless line edit that paints its own shrinking placeholder, a
 * round accent send button with a hover state, and the box that lays both out and paints a white
 * rounded panel over a soft shadow. Edits are reported through onTextEdited as they happen. Return
 * in the field and a click on the button both go through submit, which checks
 * composerAcceptsSubmit with the ready flag and the field's text before calling onSubmitAccepted.
 * The box reserves margins for the shadow in its layout, and boxRect subtracts the same margins to
 * find the panel.
 */
#include "app/ui/composer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "app/model/workspace_rules.h"
#include "app/ui/chat_drawing.h"
#include "app/ui/chat_palette.h"
#include "app/ui/metrics.h"

namespace kestrune::ui {
namespace {

constexpr double kFieldFontSize = 15;
// The placeholder never shrinks below 15 × 0.6 = 9 pixels.
constexpr double kPlaceholderMinScale = 0.6;
constexpr double kBoxRadius = 26;
constexpr double kSendSize = 34;
// Room around the box for its shadow (radius 26, 16 down).
constexpr int kShadowSides = 16;
// Takes the public constant, so the layout's bottom margin and boxRect agree with the room that
// callers let overlap.
constexpr int kShadowBelow = ComposerBox::kShadowRoomBelow;

}  // namespace

ComposerField::ComposerField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setFont(designFont(kFieldFontSize));
  QPalette p = palette();
  // A transparent base lets the white panel painted by ComposerBox show through the field.
  p.setColor(QPalette::Base, Qt::transparent);
  p.setColor(QPalette::Text, palette::primaryText);
  // Disabled text keeps the normal colour, so a field disabled by setReady still reads at full
  // contrast.
  p.setColor(QPalette::Disabled, QPalette::Text, palette::primaryText);
  setPalette(p);
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setAccessibleName(QStringLiteral("Message"));
}

void ComposerField::setPlaceholder(const QString& text) {
  // Equal text returns early and skips the accessibility update and the repaint.
  if (text == placeholder_) return;
  placeholder_ = text;
  setAccessibleDescription(text);
  update();
}

QFont ComposerField::placeholderFont() const {
  QFont font = designFont(kFieldFontSize);
  const QMargins margins = textMargins();
  // The 4 pixels of slack match the 2-pixel inset on each side that paintEvent draws in.
  const int available = width() - margins.left() - margins.right() - 4;
  double size = kFieldFontSize;
  // Steps down by half a pixel from 15 while the size is above 9. Pixel sizes are whole, so qRound
  // turns 14.5 into 15 and most whole sizes are tried twice. The first size at which the text fits
  // is returned; if even 9.5 is too wide, the loop ends and the size falls to 9.
  while (size > kFieldFontSize * kPlaceholderMinScale) {
    font.setPixelSize(qRound(size));
    if (QFontMetrics(font).horizontalAdvance(placeholder_) <= available) return font;
    size -= 0.5;
  }
  // Text still too wide at 9 pixels is cut with an ellipsis in paintEvent.
  font.setPixelSize(qRound(kFieldFontSize * kPlaceholderMinScale));
  return font;
}

void ComposerField::paintEvent(QPaintEvent* event) {
  // The base class paints the typed text and the cursor first. The placeholder is drawn on top
  // only while the text is empty, from placeholder_ rather than from QLineEdit's placeholderText.
  QLineEdit::paintEvent(event);
  if (!showsPlaceholder() || placeholder_.isEmpty()) return;
  QPainter painter(this);
  const QFont font = placeholderFont();
  painter.setFont(font);
  // The secondary text colour at 72% opacity.
  painter.setPen(palette::withAlpha(palette::secondaryText, 0.72));
  const QRect area = rect().adjusted(2, 0, -2, 0);
  // Elided at the right edge to the inset width, so text too wide even at the smallest size ends
  // in an ellipsis.
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(placeholder_, Qt::ElideRight, area.width()));
}

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(px(kSendSize), px(kSendSize));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QStringLiteral("Send"));
  setAccessibleDescription(QStringLiteral("Send the message"));
}

QSize SendButton::sizeHint() const { return QSize(px(kSendSize), px(kSendSize)); }

void SendButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disabled button is drawn at 45% opacity, both circle and arrow.
  if (!isEnabled()) painter.setOpacity(0.45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(hovered_ ? palette::accentDeep : palette::accent);
  painter.drawEllipse(QRectF(rect()));
  const double glyph = 13;
  drawSendArrow(painter, QRectF(width() / 2.0 - glyph / 2, height() / 2.0 - glyph / 2, glyph, glyph), palette::white,
                2.2);
}

// WA_Hover makes Qt send enter and leave events; they switch the fill to accentDeep. Every event
// still goes on to the base class, so clicks and focus keep working.
bool SendButton::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
    hovered_ = event->type() == QEvent::HoverEnter;
    update();
  }
  return QAbstractButton::event(event);
}

ComposerBox::ComposerBox(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setAccessibleName(QStringLiteral("Composer"));
  auto* row = new QHBoxLayout(this);
  // Left padding is 18 plus 16, right is 9 plus 16, top is 9 and bottom is 9 plus 30, so the field
  // and button stay inside the panel and off the shadow's room.
  row->setContentsMargins(px(18) + kShadowSides, px(9), px(9) + kShadowSides, px(9) + kShadowBelow);
  row->setSpacing(px(12));
  field_ = new ComposerField(this);
  send_ = new SendButton(this);
  row->addWidget(field_, 1);
  row->addWidget(send_, 0, Qt::AlignVCenter);
  // textEdited fires only for the user's edits, not for setText, so the model's text coming back
  // through setText is not reported as a new edit.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (actions_.onTextEdited) actions_.onTextEdited(text.toStdString());
  });
  connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
  connect(send_, &QAbstractButton::clicked, this, [this] { submit(); });
  // The box starts disabled until its owner reports it ready.
  setReady(false, false);
}

void ComposerBox::setReady(bool ready, bool locked) {
  ready_ = ready;
  locked_ = locked;
  // The lock wins over ready: input is enabled only when ready is true and locked is false.
  const bool enabled = ready && !locked;
  field_->setEnabled(enabled);
  send_->setEnabled(enabled);
}

void ComposerBox::setText(const QString& text) {
  // Setting the text only when it differs leaves the cursor where the user left it when the model
  // sends back the user's own edit.
  if (field_->text() != text) field_->setText(text);
  field_->update();
}

void ComposerBox::submit() {
  // A submit the shared rule rejects does nothing, whether it came from Return or from the button.
  if (!composerAcceptsSubmit(ready_, field_->text().toStdString())) return;
  if (actions_.onSubmitAccepted) actions_.onSubmitAccepted();
}

void ComposerBox::focusField() { field_->setFocus(Qt::OtherFocusReason); }

// Example: in a 500 × 100 widget the panel runs from 16 to 484 across and from 0 to 70 down.
QRectF ComposerBox::boxRect() const { return QRectF(rect()).adjusted(kShadowSides, 0, -kShadowSides, -kShadowBelow); }

void ComposerBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is drawn sharp.
  const QRectF box = boxRect().adjusted(0.5, 0.5, -0.5, -0.5);
  // The shadow has a blur radius of 26 and is moved 16 down, which is the room the box keeps at
  // its sides and below.
  paintSoftShadow(painter, box, kBoxRadius, 26, QPointF(0, 16), QColor(0, 0, 0, 20));
  painter.setPen(QPen(palette::outline, 1));
  painter.setBrush(palette::white);
  painter.drawRoundedRect(box, kBoxRadius, kBoxRadius);
}

}  // namespace kestrune::ui
