#include "app/ui/chat_palette.h"

#include <QApplication>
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

void applyLightLook(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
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
