/*
 * Draws and manages the frame of corner brackets that marks every screen. Free functions compute
 * the bracket segments and, for windows without compositing, the pixels those segments cover.
 * VignetteView is one frameless, click-through window per screen: it either paints layered
 * translucent strokes and pulses its window opacity on a timer, or fills itself with the frame
 * colour and is masked down to the stroke region. VignettePresenter maps each screen to its view;
 * show creates views for screens without one and raises the others, hide deletes them all, and a
 * removed screen takes its view with it.
 */
#include "app/ui/vignette.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <cmath>


namespace kestrune::ui {
namespace {

constexpr double kInset = 2.0;
constexpr double kMaxArm = 800.0;
constexpr double kLineWidth = 1.7;
constexpr double kRestingOpacity = 0.78;
constexpr double kDimmestOpacity = 0.36;
constexpr int kPulseHalfPeriodMs = 2800;
// The pulse changes the window's opacity, which the compositing manager applies without a
// redraw of ours; a dozen steps a second look smooth for so slow a change and cost little.
constexpr int kPulseStepMs = 80;
// Opaque strokes are a few pixels wide so that they stay visible without the glow.
constexpr int kOpaqueStrokeWidth = 3;

struct Stroke {
  double width;
  double alpha;
};
// The strokes are drawn in this order, widest and faintest first, so each narrower stroke lands on
// top of the wider ones beneath it.
constexpr std::array<Stroke, 4> kStrokes{{{8.0, 0.05}, {5.0, 0.1}, {kLineWidth, 1.0}, {0.6, 0.85}}};

}  // namespace

QColor vignetteColor() { return QColor::fromRgbF(124.0 / 255.0, 127.0 / 255.0, 1.0, 1.0); }

std::array<QLineF, 8> vignetteBrackets(QSizeF bounds) {
  const double minX = kInset, maxX = bounds.width() - kInset;
  const double minY = kInset, maxY = bounds.height() - kInset;
  const double w = maxX - minX, h = maxY - minY;
  // Each arm is half its edge, capped at kMaxArm. On a 1920×1080 view the edges inside the inset
  // are 1916 and 1076, so armX is min(958, 800) = 800 and armY is 538. A view smaller than twice
  // the inset gives a negative extent and arms of 0.
  const double armX = w >= 0 ? std::min(w * 0.5, kMaxArm) : 0.0;
  const double armY = h >= 0 ? std::min(h * 0.5, kMaxArm) : 0.0;
  // Drawn with y growing downwards; the frame is symmetric, so "top" is minY here.
  return {{
      {minX, minY + armY, minX, minY}, {minX, minY, minX + armX, minY},
      {maxX - armX, minY, maxX, minY}, {maxX, minY, maxX, minY + armY},
      {minX, maxY - armY, minX, maxY}, {minX, maxY, minX + armX, maxY},
      {maxX - armX, maxY, maxX, maxY}, {maxX, maxY, maxX, maxY - armY},
  }};
}

QRegion vignetteStrokeRegion(QSize bounds) {
  QRegion region;
  // Integer division gives half = 1. For example, the top-left vertical arm of a 1920×1080 view
  // runs from (2, 540) to (2, 2), so its cover is the rect at (1, 1) of size 3×541: three pixels
  // wide and centred on x = 2.
  const int half = kOpaqueStrokeWidth / 2;
  for (const QLineF& line : vignetteBrackets(QSizeF(bounds))) {
    // Segments run in either direction (some run upwards), so the rect is normalized to get a
    // non-negative width and height.
    const QRectF span = QRectF(line.p1(), line.p2()).normalized();
    const QRect cover(static_cast<int>(std::floor(span.left())) - half, static_cast<int>(std::floor(span.top())) - half,
                      static_cast<int>(std::ceil(span.width())) + kOpaqueStrokeWidth,
                      static_cast<int>(std::ceil(span.height())) + kOpaqueStrokeWidth);
    region += cover;
  }
  return region;
}

double VignetteView::pulseOpacity(qint64 elapsedMs) {
  // One period is two half periods, 5600 ms; t rises from 0 to 1 over the first half and falls
  // back over the second. At 1400 ms and at 4200 ms t is 0.5, giving 0.36 + 0.42 × 0.5 = 0.57; at
  // 0 it is 0.36 and at 2800 it is 0.78.
  const qint64 phase = elapsedMs % (2 * kPulseHalfPeriodMs);
  const double t = phase < kPulseHalfPeriodMs ? static_cast<double>(phase) / kPulseHalfPeriodMs
                                              : static_cast<double>(2 * kPulseHalfPeriodMs - phase) / kPulseHalfPeriodMs;
  return kDimmestOpacity + (kRestingOpacity - kDimmestOpacity) * t;
}

VignetteView::VignetteView(const QRect& screenGeometry, bool translucent, bool pulse)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint),
      translucent_(translucent) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setWindowTitle(QStringLiteral("Kestrune activity frame"));
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  setGeometry(screenGeometry);
  if (translucent_) {
    // A pulsing frame begins at its dimmest and brightens; a still one rests at full strength.
    setWindowOpacity(pulse ? pulseOpacity(0) : kRestingOpacity);
  }
  if (translucent_ && pulse) {
    // The timer is the view's child, so it is deleted with the view. The clock starts here, so the
    // first step continues from the dimmest opacity set above.
    pulse_ = new QTimer(this);
    pulse_->setInterval(kPulseStepMs);
    pulseClock_.start();
    QObject::connect(pulse_, &QTimer::timeout, this, [this] { setWindowOpacity(pulseOpacity(pulseClock_.elapsed())); });
    pulse_->start();
  }
  if (!translucent_) {
    // Without compositing the whole window would be opaque, so the mask keeps only the stroke
    // pixels on screen and leaves the rest of the screen visible.
    setMask(vignetteStrokeRegion(screenGeometry.size()));
  }
}

void VignetteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Source mode writes the fill's alpha as it is. A translucent window is therefore cleared to
  // fully transparent rather than blended over what it held; an opaque one becomes the frame
  // colour, of which only the masked pixels show.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), translucent_ ? QColor(Qt::transparent) : vignetteColor());
  if (!translucent_) return;  // the window's shape is the stroke
  // Normal blending returns here so that the layered strokes add up instead of each replacing the
  // one beneath.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto lines = vignetteBrackets(QSizeF(size()));
  for (const Stroke& stroke : kStrokes) {
    QColor colour = vignetteColor();
    colour.setAlphaF(static_cast<float>(stroke.alpha));
    QPen pen(colour, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
  }
}

VignettePresenter::VignettePresenter(std::function<bool()> compositing) : compositing_(std::move(compositing)) {
  // A screen object that Qt deletes must not stay behind as a key: a new screen could reuse it.
  screenRemoved_ = QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, [this](QScreen* screen) {
    auto it = windows_.find(screen);
    if (it == windows_.end()) return;
    // The QPointer is null if the view was already deleted; either way the entry is erased.
    if (it->second) it->second->deleteLater();
    windows_.erase(it);
  });
}

VignettePresenter::~VignettePresenter() {
  QObject::disconnect(screenRemoved_);
  hide();
}

void VignettePresenter::show() {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  // The compositing check runs at most once per call, and only when a view has to be created.
  // Every new view of this call gets the same answer, and an empty function counts as no
  // compositing.
  std::optional<bool> translucent;
  for (QScreen* screen : screens) {
    auto it = windows_.find(screen);
    // A view that already exists is only raised. A null QPointer (the view was deleted elsewhere)
    // falls through, and a new view replaces it in the map.
    if (it != windows_.end() && it->second) {
      it->second->raise();
      continue;
    }
    if (!translucent) translucent = compositing_ && compositing_();
    auto* view = new VignetteView(screen->geometry(), *translucent);
    view->show();
    view->raise();
    windows_[screen] = view;
  }
}

void VignettePresenter::hide() {
  // Views are hidden at once and deleted when control returns to the event loop. The map is
  // emptied, so isShown() turns false immediately.
  for (auto& [screen, view] : windows_) {
    if (!view) continue;
    view->hide();
    view->deleteLater();
  }
  windows_.clear();
}

}  // namespace kestrune::ui
