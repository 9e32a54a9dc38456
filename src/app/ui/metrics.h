#pragma once

// Sizes in the window's design are given in points of a 72-per-inch grid as the desktop draws
// them at 1:1, i.e. one point is one logical pixel. Qt measures fonts in typographic points at
// the screen's logical DPI, so every size goes through these helpers.

#include <QFont>
#include <QtMath>

namespace kestrune::ui {

// Logical pixels for a size in design points.
inline int px(double points) { return qRound(points); }
inline double pxF(double points) { return points; }

// The system font at a size in design points and a weight.
inline QFont designFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font;
  font.setPixelSize(qMax(1, qRound(points)));
  font.setWeight(weight);
  return font;
}

}  // namespace kestrune::ui
