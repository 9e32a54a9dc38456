/*
 * Lays out the header strip: a logo fixed at 30 by 30 units and painted by drawLogo, beside two
 * stacked labels for the product name and the subtitle, pushed to the left by a stretch.
 */
#include "app/ui/header_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/chat_drawing.h"
#include "app/ui/chat_palette.h"
#include "app/ui/metrics.h"

namespace kestrune::ui {

LogoView::LogoView(QWidget* parent) : QWidget(parent) {
  setFixedSize(px(30), px(30));
  setAccessibleName(QStringLiteral("Kestrune logo"));
}

QSize LogoView::sizeHint() const { return QSize(px(30), px(30)); }

void LogoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawLogo(painter, QRectF(rect()));
}

HeaderView::HeaderView(QWidget* parent) : QWidget(parent) {
  // The header's accessible name and description use the same strings as its two labels.
  setAccessibleName(QString::fromUtf8(kProductName));
  setAccessibleDescription(QString::fromUtf8(kHeaderSubtitle));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(px(12));
  auto* brand = new QHBoxLayout;
  brand->setSpacing(px(14));
  brand->addWidget(new LogoView(this), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(px(2));
  // Makes a label with the given design font and sets its text colour through the WindowText
  // palette role, the role QLabel draws its text with.
  const auto text = [this](const char* s, double size, QFont::Weight weight, const QColor& colour) {
    auto* l = new QLabel(QString::fromUtf8(s), this);
    l->setFont(designFont(size, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
    return l;
  };
  texts->addWidget(text(kProductName, 17, QFont::DemiBold, palette::primaryText));
  texts->addWidget(text(kHeaderSubtitle, 11, QFont::Normal, palette::secondaryText));
  brand->addLayout(texts);
  outer->addLayout(brand);
  // The stretch takes the spare width so the brand stays at the left; the 24 units after it keep
  // fixed room at the right edge.
  outer->addStretch(1);
  outer->addSpacing(px(24));
}

}  // namespace kestrune::ui
