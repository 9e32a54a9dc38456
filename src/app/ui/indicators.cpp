/*
 * Draws two working indicators. GatePulse shows kDotCount dots that brighten and dim in turn: a
 * looping animation only triggers repaints, and each dot's opacity is computed from an elapsed
 * timer minus a per-dot delay. WorkingText draws a line of text in the secondary colour and, while
 * shown, sweeps a bright band across it. A highlight image is built once for each size and text;
 * on every frame a moving gradient masks it and the result is screened over the text. Both
 * indicators start on show and stop on hide.
 */
#include "app/ui/indicators.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

#include "app/model/workspace_rules.h"
#include "app/ui/chat_palette.h"
#include "app/ui/metrics.h"

namespace kestrune::ui {
namespace {

constexpr double kDotSize = 6;
constexpr double kDotSpacing = 5;
// One leg from dim to bright takes 0.95 s, so a full cycle there and back takes 1.9 s.
constexpr double kPulseSeconds = 0.95;
// Dot i starts i × 0.18 s late, so the second dot lags by 0.18 s and the third by 0.36 s.
constexpr double kDotDelaySeconds = 0.18;
constexpr double kDimOpacity = 0.22;
constexpr double kBandWidth = 92;
constexpr int kSweepMs = 2200;

}  // namespace

GatePulse::GatePulse(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Kestrune is thinking"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation_ = new QVariantAnimation(this);
  // The value only paces the repaints; each dot's opacity comes from the time since the start.
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  // The 1.9 s loop spans one full pulse cycle; the dots' timing still comes from clock_, not from
  // this value.
  animation_->setDuration(static_cast<int>(2 * kPulseSeconds * 1000));
  animation_->setLoopCount(-1);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize GatePulse::sizeHint() const {
  // For n dots the width is n × 6 + (n − 1) × 5, for example 28 by 6 with three dots.
  return QSize(qCeil(kDotCount * kDotSize + (kDotCount - 1) * kDotSpacing), qCeil(kDotSize));
}

double GatePulse::dotOpacity(int index) const {
  // While hidden, all dots are at the dim opacity.
  if (!animating_) return kDimOpacity;
  // Example at 1.3 s for dot 1: t = 1.12 and cycle = 1.12, which is past 0.95, so leg = 2 − 1.12 /
  // 0.95 ≈ 0.82. InOutQuad eases that to about 0.94, which gives an opacity of 0.22 + 0.78 × 0.94
  // ≈ 0.95, on the way back to dim.
  const double t = clock_.elapsed() / 1000.0 - index * kDotDelaySeconds;
  // A dot stays dim until its delay has passed.
  if (t <= 0) return kDimOpacity;
  // Ease in and out towards bright, then back, for ever.
  const double cycle = std::fmod(t, 2 * kPulseSeconds);
  const double leg = cycle < kPulseSeconds ? cycle / kPulseSeconds : 2 - cycle / kPulseSeconds;
  const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(leg);
  return kDimOpacity + (1 - kDimOpacity) * eased;
}

void GatePulse::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  animating_ = true;
  // The clock restarts on every show, so the dots begin again in order from dim.
  clock_.start();
  animation_->start();
}

void GatePulse::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  animation_->stop();
  animating_ = false;
}

void GatePulse::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < kDotCount; ++i) {
    painter.setBrush(palette::withAlpha(palette::accent, dotOpacity(i)));
    // Dots are laid out left to right from x = 0 and centred vertically.
    painter.drawEllipse(QRectF(i * (kDotSize + kDotSpacing), (height() - kDotSize) / 2, kDotSize, kDotSize));
  }
}

WorkingText::WorkingText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setFont(designFont(14));
  setAccessibleName(text_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  sweep_ = new QVariantAnimation(this);
  sweep_->setDuration(kSweepMs);
  sweep_->setLoopCount(-1);
  sweep_->setEasingCurve(QEasingCurve::Linear);
  connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toDouble();
    update();
  });
}

void WorkingText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text_);
  // A null image marks the cached highlight as stale; highlight() rebuilds it at the next paint.
  highlight_ = QImage();
  // The size hint depends on the text, so the layout is asked to measure again.
  updateGeometry();
  update();
}

QSize WorkingText::sizeHint() const {
  const QFontMetrics metrics(font());
  // Two pixels of slack on the text's advance keep the last glyph from being clipped.
  return QSize(metrics.horizontalAdvance(text_) + 2, metrics.height());
}

// The minimum equals the hint, so a layout never squeezes the text.
QSize WorkingText::minimumSizeHint() const { return sizeHint(); }

void WorkingText::restartSweep() {
  // From just before the leading edge to just past the trailing one, every 2.2 s.
  sweep_->stop();
  // Example: for a 300-pixel-wide widget the phase runs from −92 to 392 over 2.2 s. The band
  // covers phase to phase + 92, so it starts wholly left of the text and ends wholly right of it.
  phase_ = -kBandWidth;
  sweep_->setStartValue(-kBandWidth);
  sweep_->setEndValue(static_cast<double>(width()) + kBandWidth);
  sweep_->start();
}

void WorkingText::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restartSweep();
}

void WorkingText::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  sweep_->stop();
  phase_ = -140;
}

void WorkingText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new size makes the highlight stale; while visible, the sweep's end follows the new width
  // without restarting.
  highlight_ = QImage();
  if (isVisible()) sweep_->setEndValue(static_cast<double>(width()) + kBandWidth);
}

const QImage& WorkingText::highlight() {
  // The image is rebuilt only after setText or a resize has cleared it.
  if (!highlight_.isNull()) return highlight_;
  const qreal dpr = devicePixelRatioF();
  // The image is scaled by the device pixel ratio, and that ratio is set on it, so it stays sharp
  // on dense screens while being drawn in widget coordinates.
  highlight_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  highlight_.setDevicePixelRatio(dpr);
  highlight_.fill(Qt::transparent);
  QPainter painter(&highlight_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  const QFontMetrics metrics(font());
  // The baseline centres the line vertically, as Qt::AlignVCenter does for the plain text in
  // paintEvent.
  const double baseline = (height() - metrics.height()) / 2.0 + metrics.ascent();
  const double textWidth = metrics.horizontalAdvance(text_);
  // The row's text filled with a gradient that is brightest in its middle…
  QLinearGradient fill(0, 0, textWidth, 0);
  fill.setColorAt(0, palette::withAlpha(palette::secondaryText, 0));
  fill.setColorAt(0.5, palette::withAlpha(palette::white, 0.72));
  fill.setColorAt(1, palette::withAlpha(palette::secondaryText, 0));
  QPainterPath glyphs;
  glyphs.addText(QPointF(0, baseline), font(), text_);
  painter.fillPath(glyphs, fill);
  // …kept only where the glyphs of the fixed text, centred on it, cover it too.
  const QString mask = QString::fromUtf8(workingHighlightMaskText.data(), static_cast<int>(workingHighlightMaskText.size()));
  QPainterPath maskGlyphs;
  maskGlyphs.addText(QPointF((textWidth - metrics.horizontalAdvance(mask)) / 2.0, baseline), font(), mask);
  // DestinationIn keeps the gradient-filled glyphs only where the mask's glyphs are drawn and
  // clears every other pixel.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.fillPath(maskGlyphs, Qt::black);
  return highlight_;
}

void WorkingText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  painter.setPen(palette::secondaryText);
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, text_);
  // When the sweep is not running, as after a hide, only the plain text is drawn.
  if (!sweep_ || sweep_->state() != QAbstractAnimation::Running) return;

  // The band: only the part of the highlight under it shows, brightest in its middle.
  QImage band = highlight();
  {
    // band is a copy of the cached image. QImage shares its data until written, so painting here
    // detaches the copy and leaves the cache intact.
    QPainter bandPainter(&band);
    // The gradient lies in widget coordinates: transparent at phase and at phase + 92, and white
    // halfway between.
    QLinearGradient window(phase_, 0, phase_ + kBandWidth, 0);
    window.setColorAt(0, Qt::transparent);
    window.setColorAt(0.5, Qt::white);
    window.setColorAt(1, Qt::transparent);
    bandPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // Outside the band the gradient pads with transparent: everything there goes.
    bandPainter.fillRect(QRectF(0, 0, width(), height()), window);
  }
  // Screen only brightens the text already drawn, so the band lightens the glyphs and never
  // darkens them.
  painter.setCompositionMode(QPainter::CompositionMode_Screen);
  painter.drawImage(QPointF(0, 0), band);
}

}  // namespace kestrune::ui
