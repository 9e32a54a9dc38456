#pragma once

// The glowing frame along the edges of every screen while a run acts: four corner brackets in
// one window per screen that floats above the others, never takes the focus and lets every
// click through to the window beneath. With a compositing manager the window is translucent:
// a soft glow, a crisp line and a thin highlight, pulsing between 0.36 and 0.78 opacity. Without
// one nothing can be translucent, so the window is cut to the shape of the strokes and shows
// the crisp line alone, opaque and still; no screen is ever covered by an opaque window.

#include <QColor>
#include <QElapsedTimer>
#include <QLineF>
#include <QPointer>
#include <QRegion>
#include <QSizeF>
#include <QWidget>
#include <array>
#include <functional>
#include <map>

#include "app/model/desktop_presence.h"

class QScreen;
class QTimer;

namespace kestrune::ui {

// The frame's base colour; the strokes use it with their own alpha values.
QColor vignetteColor();

// The eight stroke segments of the four corner brackets for a view of this size: inset by 2,
// each arm half its edge at the most and never longer than 800.
std::array<QLineF, 8> vignetteBrackets(QSizeF bounds);

// The pixels that the opaque strokes cover (the shape of the window without compositing).
QRegion vignetteStrokeRegion(QSize bounds);

class VignetteView : public QWidget {
 public:
  // translucent: draw the glow (needs a compositing manager); pulse: and let its opacity pulse
  // (a still frame at the resting opacity otherwise, for screenshots to compare).
  VignetteView(const QRect& screenGeometry, bool translucent, bool pulse = true);

  bool translucent() const { return translucent_; }
  // The opacity the pulse gives at this time since the pulse began (ms): a triangle wave
  // from 0.36 up to 0.78 and back, 2.8 s each way.
  static double pulseOpacity(qint64 elapsedMs);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool translucent_;
  QTimer* pulse_ = nullptr;
  QElapsedTimer pulseClock_;
};

// The VignetteSurface of the window logic: one view per screen, keyed by the screen.
class VignettePresenter : public VignetteSurface {
 public:
  // `compositing` tells whether a compositing manager runs (translucent glow); none: never.
  explicit VignettePresenter(std::function<bool()> compositing = {});
  ~VignettePresenter() override;

  void show() override;
  void hide() override;
  bool isShown() const override { return !windows_.empty(); }

  std::size_t windowCount() const { return windows_.size(); }
  const std::map<QScreen*, QPointer<VignetteView>>& windows() const { return windows_; }

 private:
  std::function<bool()> compositing_;
  std::map<QScreen*, QPointer<VignetteView>> windows_;
  QMetaObject::Connection screenRemoved_;
};

}  // namespace kestrune::ui
