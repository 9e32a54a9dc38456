#include "app/ui/chat_palette.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPalette>
#include <QStyleFactory>

#include "app/model/workspace_rules.h"

namespace kestrune::ui::palette {

QColor actionTitleColor(const std::optional<std::string>& actionKind) {
  if (!actionKind) return accent;
  const auto colour = actionKindAccentColor(*actionKind);
  if (!colour) return accent;
  return QColor::fromRgbF(static_cast<float>(colour->red), static_cast<float>(colour->green),
                          static_cast<float>(colour->blue));
}

namespace {

// Fusion with the menu bar's overflow arrow drawn here: the style's own comes from an image file,
// and reading it makes the toolkit load every image format plugin while the window is first
// built (the menu bar has one menu, so the arrow is hardly ever shown).
class LightStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
    if (icon != SP_ToolBarHorizontalExtensionButton) return QProxyStyle::standardIcon(icon, option, widget);
    QPixmap arrows(16, 16);
    arrows.fill(Qt::transparent);
    QPainter painter(&arrows);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(secondaryText, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const qreal x : {4.0, 9.0}) painter.drawPolyline(QPolygonF({{x, 4.0}, {x + 3.5, 8.0}, {x, 12.0}}));
    painter.end();
    return QIcon(arrows);
  }
};

}  // namespace

void applyLightLook(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(new LightStyle(fusion));
  QPalette light;
  light.setColor(QPalette::Window, backdrop);
  light.setColor(QPalette::WindowText, primaryText);
  light.setColor(QPalette::Base, white);
  light.setColor(QPalette::AlternateBase, userBubble);
  light.setColor(QPalette::Text, primaryText);
  light.setColor(QPalette::PlaceholderText, withAlpha(secondaryText, 0.72));
  light.setColor(QPalette::Button, white);
  light.setColor(QPalette::ButtonText, primaryText);
  light.setColor(QPalette::BrightText, white);
  light.setColor(QPalette::Highlight, accent);
  light.setColor(QPalette::HighlightedText, white);
  light.setColor(QPalette::ToolTipBase, white);
  light.setColor(QPalette::ToolTipText, primaryText);
  light.setColor(QPalette::Link, accent);
  light.setColor(QPalette::Mid, outline);
  light.setColor(QPalette::Dark, secondaryText);
  light.setColor(QPalette::Light, white);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    light.setColor(QPalette::Disabled, role, secondaryText);
  app.setPalette(light);
}

}  // namespace kestrune::ui::palette
