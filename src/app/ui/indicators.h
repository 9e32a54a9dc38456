#pragma once

// The transcript's two activity indicators: three dots that pulse in turn while the
// conversation gate thinks, and a grey status text across which a soft highlight sweeps. Each
// animates with a QVariantAnimation and repaints only itself.

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

class QVariantAnimation;

namespace kestrune::ui {

class GatePulse : public QWidget {
 public:
  static constexpr int kDotCount = 3;
  explicit GatePulse(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool isAnimating() const { return animating_; }
  // The opacity of dot i now (0.22 dim … 1 bright).
  double dotOpacity(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool animating_ = false;
  QElapsedTimer clock_;
  QVariantAnimation* animation_ = nullptr;
};

class WorkingText : public QWidget {
 public:
  explicit WorkingText(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  double phase() const { return phase_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void restartSweep();
  const QImage& highlight();

  QString text_;
  double phase_ = -140;
  QVariantAnimation* sweep_ = nullptr;
  QImage highlight_;  // the gradient text masked by the fixed text, for the current size
};

}  // namespace kestrune::ui
