#pragma once

// The strip at the top of the chat window: the logo, the product name and "Desktop Assistant".

#include <QWidget>

namespace kestrune::ui {

inline constexpr const char* kProductName = "Kestrune";
inline constexpr const char* kHeaderSubtitle = "Desktop Assistant";

// The logo, always drawn into a 30 by 30 place.
class LogoView : public QWidget {
 public:
  explicit LogoView(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HeaderView : public QWidget {
 public:
  explicit HeaderView(QWidget* parent = nullptr);
};

}  // namespace kestrune::ui
