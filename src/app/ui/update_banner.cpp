/*
 * Shows an update offer as a card: a download glyph, a headline and wrapped detail from the update
 * manager, and Later and Install Update buttons that call into the manager. The text is read only
 * in refresh, which the constructor calls once. The widget paints its own rounded, translucent
 * card with a soft shadow, leaving a strip below the card for the shadow.
 */
#include "app/ui/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/update_manager.h"
#include "app/ui/chat_drawing.h"
#include "app/ui/chat_palette.h"
#include "app/ui/metrics.h"

namespace kestrune::ui {
namespace {

constexpr double kCornerRadius = 18;
// Room around the card for its shadow (radius 18, 10 down). The card spans the window's column
// from edge to edge, so its faint shadow has no room at the sides.
constexpr int kShadowRoomSides = 0;
// Added to the layout's bottom margin and cut from cardRect, so the contents and the painted card
// both end above the shadow strip.
constexpr int kShadowRoomBelow = 22;

}  // namespace

DownloadGlyphView::DownloadGlyphView(QWidget* parent) : QWidget(parent) {
  // Two extra pixels on top; the glyph is drawn starting at y = px(2).
  setFixedSize(px(18), px(18) + px(2));
  setAccessibleName(QStringLiteral("Update available"));
}

QSize DownloadGlyphView::sizeHint() const { return QSize(px(18), px(20)); }

void DownloadGlyphView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette::accent);
  painter.drawPath(downloadArrowCircleGlyph(QRectF(0, px(2), px(18), px(18))));
}

UpdateBanner::UpdateBanner(AppUpdateManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
  setAccessibleName(QStringLiteral("Update available"));
  auto* card = new QHBoxLayout(this);
  // Side margins hold no shadow room since kShadowRoomSides is 0; the bottom adds
  // kShadowRoomBelow.
  card->setContentsMargins(px(18) + kShadowRoomSides, px(14), px(18) + kShadowRoomSides, px(14) + kShadowRoomBelow);
  card->setSpacing(px(14));
  card->addWidget(new DownloadGlyphView(this), 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(px(6));
  headline_ = new QLabel(this);
  headline_->setFont(designFont(14, QFont::DemiBold));
  headline_->setTextFormat(Qt::PlainText);
  QPalette primary = headline_->palette();
  primary.setColor(QPalette::WindowText, palette::primaryText);
  headline_->setPalette(primary);
  detail_ = new QLabel(this);
  detail_->setFont(designFont(12));
  detail_->setTextFormat(Qt::PlainText);
  detail_->setWordWrap(true);
  QPalette secondary = detail_->palette();
  secondary.setColor(QPalette::WindowText, palette::secondaryText);
  detail_->setPalette(secondary);
  texts->addWidget(headline_);
  texts->addWidget(detail_);
  card->addLayout(texts, 1);
  card->addSpacing(px(12));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(px(10));
  later_ = new TextButton(QStringLiteral("Later"), designFont(13), palette::secondaryText, this);
  later_->setAccessibleDescription(QStringLiteral("Hide this update until the next launch"));
  install_ = new CapsuleButton(QStringLiteral("Install Update"), designFont(13, QFont::Medium), palette::accent,
                               QMarginsF(12, 8, 12, 8), 1.0, this);
  buttons->addWidget(later_, 0, Qt::AlignVCenter);
  buttons->addWidget(install_, 0, Qt::AlignVCenter);
  card->addLayout(buttons);
  card->setAlignment(buttons, Qt::AlignTop);

  // Later only asks the manager to dismiss; nothing here hides the banner itself.
  connect(later_, &QAbstractButton::clicked, this, [this] { manager_.dismissAvailableUpdate(); });
  connect(install_, &QAbstractButton::clicked, this, [this] { manager_.installUpdate(); });
  refresh();
}

void UpdateBanner::refresh() {
  const QString title = QString::fromStdString(manager_.updateReadyTitle());
  const auto detail = manager_.availableUpdateDetail();
  // When the manager has no detail, a fixed fallback text is shown.
  const QString detailText = detail ? QString::fromStdString(*detail) : QString::fromUtf8(kUpdateFallbackDetail);
  headline_->setText(title);
  detail_->setText(detailText);
  // Screen readers get headline and detail joined as one sentence.
  setAccessibleDescription(title + QStringLiteral(". ") + detailText);
}

QRectF UpdateBanner::cardRect() const {
  return QRectF(rect()).adjusted(kShadowRoomSides, 0, -kShadowRoomSides, -kShadowRoomBelow);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so the 1-pixel outline stays within the card.
  const QRectF card = cardRect().adjusted(0.5, 0.5, -0.5, -0.5);
  // Shadow with radius 18 and 10 down, within the strip kept below the card.
  paintSoftShadow(painter, card, kCornerRadius, 18, QPointF(0, 10), QColor(0, 0, 0, 10));
  painter.setPen(QPen(palette::withAlpha(palette::accent, 0.18), 1));
  painter.setBrush(palette::withAlpha(palette::white, 0.88));
  painter.drawRoundedRect(card, kCornerRadius, kCornerRadius);
}

}  // namespace kestrune::ui
