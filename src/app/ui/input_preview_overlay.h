#pragma once

// A marker that previews where a pointer action will land: a translucent accent-coloured
// rectangle (or a dot with a crosshair) with an optional centred caption, in a click-through
// window above the others. Nothing in a run shows it; it is a drawing component with a presenter
// that can show and remove it.

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <map>

#include "foundation/uuid.h"

namespace kestrune::ui {

enum class InputPreviewOverlayShape { rectangle, point };

class InputPreviewOverlayView : public QWidget {
 public:
  explicit InputPreviewOverlayView(QWidget* parent = nullptr);

  QColor accentColor;  // the desktop's system blue at first
  QString label;
  InputPreviewOverlayShape shape = InputPreviewOverlayShape::rectangle;

  // The marker of a point: a 1 by 1 rectangle at the bounds' mid point, rounded down.
  static QRectF pointMarker(QSizeF bounds);
  // Draws the view into any paint device of its size (also used by paintEvent).
  void draw(QPainter& painter, const QRectF& dirty) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class InputPreviewOverlayPresenter {
 public:
  InputPreviewOverlayPresenter() = default;
  ~InputPreviewOverlayPresenter();
  InputPreviewOverlayPresenter(const InputPreviewOverlayPresenter&) = delete;
  InputPreviewOverlayPresenter& operator=(const InputPreviewOverlayPresenter&) = delete;

  // Shows a marker over the global rectangle (screen pixels); the token removes it.
  Uuid show(const QRect& area, InputPreviewOverlayShape shape, const QString& label,
            const QColor& accent = QColor());
  void remove(const Uuid& token);
  void removeAll();
  std::size_t activeCount() const { return activeTokens_.size(); }

 private:
  struct TokenLess {
    bool operator()(const Uuid& a, const Uuid& b) const { return a.bytes() < b.bytes(); }
  };
  std::map<Uuid, QPointer<InputPreviewOverlayView>, TokenLess> activeTokens_;
};

}  // namespace kestrune::ui
