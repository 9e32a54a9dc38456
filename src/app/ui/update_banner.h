#pragma once

// The card that announces an available update, with "Later" and "Install Update". It shows the
// update manager's state and calls its two actions; the window shows it only while the manager
// says the banner is visible.

#include <QWidget>

namespace kestrune {
class AppUpdateManager;
}

class QLabel;

namespace kestrune::ui {

class CapsuleButton;
class TextButton;

inline constexpr const char* kUpdateFallbackDetail = "A newer Kestrune build is ready to install.";

// The download arrow of the banner.
class DownloadGlyphView : public QWidget {
 public:
  explicit DownloadGlyphView(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class UpdateBanner : public QWidget {
 public:
  UpdateBanner(AppUpdateManager& manager, QWidget* parent = nullptr);

  // Reads the manager's title and detail again.
  void refresh();

  QLabel* headline() const { return headline_; }
  QLabel* detail() const { return detail_; }
  TextButton* laterButton() const { return later_; }
  CapsuleButton* installButton() const { return install_; }
  // The card itself, without the room for its shadow.
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppUpdateManager& manager_;
  QLabel* headline_ = nullptr;
  QLabel* detail_ = nullptr;
  TextButton* later_ = nullptr;
  CapsuleButton* install_ = nullptr;
};

}  // namespace kestrune::ui
