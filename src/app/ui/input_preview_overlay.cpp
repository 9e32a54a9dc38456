/*
 * Draws a translucent accent-coloured marker and shows each one in its own frameless,
 * click-through top-level window. The presenter creates a view for each show call and maps a fresh
 * random token to a guarded pointer to that view. remove hides the view and defers its deletion,
 * and the destructor removes whatever is left. draw holds all the painting, so any painter of the
 * view's size can render it.
 */
#include "app/ui/input_preview_overlay.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/ui/metrics.h"

namespace kestrune::ui {
namespace {

// The desktop's system blue.
const QColor kSystemBlue(0, 122, 255);

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

}  // namespace

InputPreviewOverlayView::InputPreviewOverlayView(QWidget* parent) : QWidget(parent), accentColor(kSystemBlue) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

// Example: bounds of 41 by 30 give floor(20.5) = 20 and 15, so the marker is a 1 by 1 rectangle at
// (20, 15).
QRectF InputPreviewOverlayView::pointMarker(QSizeF bounds) {
  return QRectF(std::floor(bounds.width() / 2.0), std::floor(bounds.height() / 2.0), 1.0, 1.0);
}

void InputPreviewOverlayView::draw(QPainter& painter, const QRectF& /*dirty*/) const {
  const QRectF bounds(QPointF(0, 0), QSizeF(size()));
  const double cx = bounds.center().x(), cy = bounds.center().y();
  // Clear drawn over what is there changes nothing: the marker is drawn over what the target
  // holds (the window's translucent backing store starts empty on every paint).
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

  QPainterPath marker;
  if (shape == InputPreviewOverlayShape::point) {
    marker.addRect(pointMarker(bounds.size()));
  } else {
    // A zero radius gives square corners, so the rectangle shape covers the whole view.
    marker.addRoundedRect(bounds, 0, 0);
  }
  painter.fillPath(marker, withAlpha(accentColor, 0.28));
  painter.strokePath(marker, QPen(withAlpha(accentColor, 0.95), 2.0));

  // Each crosshair arm reaches 11 past the centre, 22 in all, whatever the view's size.
  if (shape == InputPreviewOverlayShape::point) {
    QPainterPath cross;
    cross.moveTo(cx - 11, cy);
    cross.lineTo(cx + 11, cy);
    cross.moveTo(cx, cy - 11);
    cross.lineTo(cx, cy + 11);
    painter.strokePath(cross, QPen(withAlpha(accentColor, 0.95), 1.0));
  }

  if (!label.isEmpty()) {
    painter.setPen(Qt::white);
    painter.setFont(designFont(18, QFont::DemiBold));
    // Set from the top of its 24-high line, centred only across.
    painter.drawText(QRectF(12, cy - 12, bounds.width() - 24, 24), Qt::AlignHCenter | Qt::AlignTop, label);
  }
  painter.restore();
}

void InputPreviewOverlayView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  draw(painter, QRectF(event->rect()));
}

InputPreviewOverlayPresenter::~InputPreviewOverlayPresenter() { removeAll(); }

Uuid InputPreviewOverlayPresenter::show(const QRect& area, InputPreviewOverlayShape shape, const QString& label,
                                        const QColor& accent) {
  // The view has no parent, so only the presenter's remove deletes it.
  auto* view = new InputPreviewOverlayView;
  view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                       Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
  view->setAttribute(Qt::WA_ShowWithoutActivating);
  view->setAttribute(Qt::WA_TransparentForMouseEvents);
  view->shape = shape;
  view->label = label;
  // The default, invalid colour leaves the view's system blue in place.
  if (accent.isValid()) view->accentColor = accent;
  view->setGeometry(area);
  view->show();
  view->raise();
  const Uuid token = Uuid::random();
  activeTokens_[token] = view;
  return token;
}

void InputPreviewOverlayPresenter::remove(const Uuid& token) {
  auto it = activeTokens_.find(token);
  if (it == activeTokens_.end()) return;
  // The guarded pointer is null once the view was deleted elsewhere, and then only the entry is
  // dropped.
  if (it->second) {
    it->second->hide();
    it->second->deleteLater();
  }
  activeTokens_.erase(it);
}

// Each remove erases the first entry, so the loop ends once the map is empty.
void InputPreviewOverlayPresenter::removeAll() {
  while (!activeTokens_.empty()) remove(activeTokens_.begin()->first);
}

}  // namespace kestrune::ui
