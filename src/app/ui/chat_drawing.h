#pragma once

// Drawing shared by the chat window's pieces: the three glyphs (download arrow in a filled
// circle, question mark in a circle, send arrow) as vector paths, the window's logo, a soft drop
// shadow, and the two plain button kinds of the window (a text button and a capsule button).

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace kestrune::ui {

// A filled circle with a downward arrow cut out of it, inside `box`.
QPainterPath downloadArrowCircleGlyph(const QRectF& box);
// A circle outline with a question mark inside `box`; drawn with a pen, not filled.
void drawQuestionMarkCircle(QPainter& painter, const QRectF& box, const QColor& colour, double lineWidth);
// An upward arrow (shaft and head) inside `box`, stroked with the given width.
void drawSendArrow(QPainter& painter, const QRectF& box, const QColor& colour, double lineWidth);
// The product's logo inside a square `box`.
void drawLogo(QPainter& painter, const QRectF& box);

// A soft shadow under a rounded rectangle: `colour` at its alpha at the centre, fading out over
// `radius`, moved by `offset`.
void paintSoftShadow(QPainter& painter, const QRectF& shape, double cornerRadius, double radius, QPointF offset,
                     const QColor& colour);

// A button without bezel that shows its text in one colour.
class TextButton : public QAbstractButton {
 public:
  TextButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// A text on a filled capsule, with padding; optionally a lighter label while the pointer hovers.
class CapsuleButton : public QAbstractButton {
 public:
  CapsuleButton(const QString& text, const QFont& font, const QColor& fill, QMarginsF padding,
                double hoverOpacity = 1.0, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool isHovering() const { return hovering_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QColor fill_;
  QMarginsF padding_;
  double hoverOpacity_;
  bool hovering_ = false;
};

}  // namespace kestrune::ui
