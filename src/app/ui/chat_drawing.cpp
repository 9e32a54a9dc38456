/*
 * Vector drawing helpers and two bezel-less buttons for the chat window. Each glyph is sized from
 * the shorter side of its box and centred, with its coordinates given as fractions of that size,
 * so it scales with the box. The painting functions save and restore the painter, leaving pen,
 * brush and hints as they were. downloadArrowCircleGlyph instead returns a path for the caller to
 * fill.
 */
#include "app/ui/chat_drawing.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <cmath>

#include "app/ui/chat_palette.h"
#include "app/ui/metrics.h"

namespace kestrune::ui {

QPainterPath downloadArrowCircleGlyph(const QRectF& box) {
  // Using the shorter side keeps the circle round: a 40 by 24 box gives a 24-wide circle centred
  // in it.
  const double d = std::min(box.width(), box.height());
  const QRectF circle(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
  QPainterPath disc;
  disc.addEllipse(circle);

  // The arrow: a shaft from the upper third down to the head, and a chevron head.
  const QPointF c = circle.center();
  QPainterPath arrow;
  arrow.moveTo(c.x(), c.y() - 0.27 * d);
  arrow.lineTo(c.x(), c.y() + 0.22 * d);
  arrow.moveTo(c.x() - 0.18 * d, c.y() + 0.04 * d);
  arrow.lineTo(c.x(), c.y() + 0.22 * d);
  arrow.lineTo(c.x() + 0.18 * d, c.y() + 0.04 * d);
  // The open arrow path is turned into its outline at 11% of the diameter with round ends.
  // simplified merges the overlapping shaft and head into one region before it is cut out of the
  // disc, leaving the arrow as a hole.
  QPainterPathStroker stroker;
  stroker.setWidth(0.11 * d);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return disc.subtracted(stroker.createStroke(arrow).simplified());
}

void drawQuestionMarkCircle(QPainter& painter, const QRectF& box, const QColor& colour, double lineWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen width is taken off the diameter because a stroke straddles its path; this keeps the
  // outline inside the box.
  const double d = std::min(box.width(), box.height()) - lineWidth;
  const QRectF circle(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
  QPen pen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(circle);

  // The hook: an arc over the top, then down to the stem; the dot below.
  const QPointF c = circle.center();
  const double r = 0.17 * d;
  QPainterPath hook;
  // The hook's arc circle has a radius of 17% of d, and its top sits 30% of d above the centre.
  const QRectF arcBox(c.x() - r, c.y() - 0.3 * d, 2 * r, 2 * r);
  // Qt measures angles counter-clockwise, so starting at 160 degrees and sweeping -230 runs
  // clockwise over the top and down the right side. The arc ends at -70 degrees, where the line
  // drops to the stem.
  hook.arcMoveTo(arcBox, 160);
  hook.arcTo(arcBox, 160, -230);
  hook.lineTo(c.x(), c.y() + 0.1 * d);
  painter.drawPath(hook);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  // The dot is filled, not stroked, with a radius of 0.75 of the line width, below the stem's end.
  painter.drawEllipse(QPointF(c.x(), c.y() + 0.26 * d), lineWidth * 0.75, lineWidth * 0.75);
  painter.restore();
}

void drawSendArrow(QPainter& painter, const QRectF& box, const QColor& colour, double lineWidth) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  const double h = std::min(box.width(), box.height());
  QPainterPath arrow;
  // The shaft spans 90% of h, and the head's arms end 38% of h to each side and 7% of h above the
  // centre.
  arrow.moveTo(c.x(), c.y() + 0.45 * h);
  arrow.lineTo(c.x(), c.y() - 0.45 * h);
  arrow.moveTo(c.x() - 0.38 * h, c.y() - 0.07 * h);
  arrow.lineTo(c.x(), c.y() - 0.45 * h);
  arrow.lineTo(c.x() + 0.38 * h, c.y() - 0.07 * h);
  painter.drawPath(arrow);
  painter.restore();
}

void drawLogo(QPainter& painter, const QRectF& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double d = std::min(box.width(), box.height());
  // A non-square box leaves margins on its longer side, since the logo uses a centred square.
  const QRectF square(box.center().x() - d / 2, box.center().y() - d / 2, d, d);
  // A rounded tile in the two accents with a white wing over a small sun.
  QLinearGradient tile(square.topLeft(), square.bottomRight());
  tile.setColorAt(0, palette::accent);
  tile.setColorAt(1, palette::accentDeep);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  // The corner radius is 24% of the side.
  painter.drawRoundedRect(square, 0.24 * d, 0.24 * d);

  QPainterPath wing;
  // at maps fractions of the unit square to points in the tile.
  const auto at = [&](double x, double y) { return QPointF(square.left() + x * d, square.top() + y * d); };
  wing.moveTo(at(0.18, 0.62));
  wing.cubicTo(at(0.36, 0.34), at(0.58, 0.26), at(0.84, 0.24));
  wing.cubicTo(at(0.68, 0.36), at(0.6, 0.5), at(0.56, 0.7));
  wing.cubicTo(at(0.46, 0.58), at(0.32, 0.56), at(0.18, 0.62));
  painter.setBrush(palette::white);
  painter.drawPath(wing);
  painter.setBrush(palette::withAlpha(palette::white, 0.55));
  painter.drawEllipse(QRectF(at(0.22, 0.7), QSizeF(0.13 * d, 0.13 * d)));
  painter.restore();
}

void paintSoftShadow(QPainter& painter, const QRectF& shape, double cornerRadius, double radius, QPointF offset,
                     const QColor& colour) {
  // A fully transparent colour or a non-positive radius draws nothing.
  if (colour.alpha() == 0 || radius <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Concentric rings, each a little wider and fainter: a cheap approximation of a blur that
  // costs no offscreen buffer.
  const int steps = std::max(3, static_cast<int>(radius / 3));
  const double alpha = colour.alphaF();
  for (int i = steps; i >= 1; --i) {
    // grow runs from radius/2 for the outermost ring down to radius*(1/steps - 0.5), so the inner
    // rings sit inside the shape. With radius 12 and 4 rings, grow is 6, 3, 0 and -3.
    const double grow = radius * (static_cast<double>(i) / steps - 0.5);
    QColor ring = colour;
    // Each ring carries alpha/steps. Where all the rings overlap, the coverage approaches the
    // colour's own alpha, and it thins toward the outer edge.
    ring.setAlphaF(static_cast<float>(alpha / steps));
    painter.setBrush(ring);
    const QRectF r = shape.translated(offset).adjusted(-grow, -grow, grow, grow);
    // The corner radius grows with each ring so the rings stay concentric with the shape.
    painter.drawRoundedRect(r, cornerRadius + grow, cornerRadius + grow);
  }
  painter.restore();
}

TextButton::TextButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), colour_(colour) {
  setText(text);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  // The button takes focus only by Tab, so a click leaves keyboard focus where it was.
  setFocusPolicy(Qt::TabFocus);
}

QSize TextButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The width is the text's advance plus 2, and the height is the font's line height, with no
  // padding.
  return QSize(metrics.horizontalAdvance(text()) + 2, metrics.height());
}

void TextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  QColor colour = colour_;
  // A disabled button shows the same colour at half alpha.
  if (!isEnabled()) colour.setAlphaF(0.5f);
  painter.setPen(colour);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

CapsuleButton::CapsuleButton(const QString& text, const QFont& font, const QColor& fill, QMarginsF padding,
                             double hoverOpacity, QWidget* parent)
    : QAbstractButton(parent), fill_(fill), padding_(padding), hoverOpacity_(hoverOpacity) {
  setText(text);
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(text);
  // WA_Hover makes the widget receive HoverEnter and HoverLeave, which event() uses to track
  // hovering_.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
}

QSize CapsuleButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // qCeil rounds the fractional padding up so the size never falls short of text plus padding.
  return QSize(qCeil(metrics.horizontalAdvance(text()) + padding_.left() + padding_.right()),
               qCeil(metrics.height() + padding_.top() + padding_.bottom()));
}

void CapsuleButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The hover opacity dims the whole button, capsule and label together; the default 1.0 leaves
  // hover unseen.
  painter.setOpacity(hovering_ ? hoverOpacity_ : 1.0);
  const QRectF r = QRectF(rect());
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_);
  // A corner radius of half the height gives semicircular ends.
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  painter.setFont(font());
  painter.setPen(palette::white);
  painter.drawText(r, Qt::AlignCenter, text());
}

bool CapsuleButton::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
    // After the repaint is requested, hover events still go on to the base class like every other
    // event.
    hovering_ = event->type() == QEvent::HoverEnter;
    update();
  }
  return QAbstractButton::event(event);
}

}  // namespace kestrune::ui
