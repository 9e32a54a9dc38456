#pragma once

// The permission card: whether Accessibility and Screen Recording are available, an "Enable →"
// button and a help button for each missing one, and the help popover with numbered steps.

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "app/model/chat_content.h"

class QLabel;
class QVariantAnimation;

namespace kestrune::ui {

class CapsuleButton;

inline constexpr const char* kAccessibilityTitle = "Accessibility";
inline constexpr const char* kScreenRecordingTitle = "Screen Recording";

// What a Linux user does for each permission, six steps each.
const QStringList& accessibilityHelpSteps();
const QStringList& screenRecordingHelpSteps();

// The popover: "How to enable <title>" and the numbered steps, 280 wide.
class PermissionHelpPopover : public QFrame {
 public:
  PermissionHelpPopover(const QString& title, const QStringList& steps, QWidget* parent = nullptr);

  QString heading() const;
  // The step lines as shown: number and text.
  QList<QPair<QString, QString>> stepLines() const;

 private:
  QLabel* heading_ = nullptr;
  QList<QPair<QLabel*, QLabel*>> steps_;
};

// The question-mark button; a click opens the popover below it.
class PermissionHelpButton : public QAbstractButton {
 public:
  PermissionHelpButton(const QString& title, const QStringList& steps, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool isHovering() const { return hovering_; }
  bool isPresented() const { return !popover_.isNull() && popover_->isVisible(); }
  PermissionHelpPopover* popover() const { return popover_.data(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void present();

  QString title_;
  QStringList steps_;
  bool hovering_ = false;
  QPointer<PermissionHelpPopover> popover_;
};

// The green or red dot of a row.
class PermissionDot : public QWidget {
 public:
  explicit PermissionDot(QWidget* parent = nullptr);
  void setGranted(bool granted);
  bool isGranted() const { return granted_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool granted_ = false;
};

// "Grant permissions to continue", which fades in and rises the first time it is shown.
class PermissionSectionTitle : public QWidget {
 public:
  explicit PermissionSectionTitle(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hasAppeared() const { return hasAppeared_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool hasAppeared_ = false;
  double progress_ = 0;  // 0: transparent and 6 down; 1: in place
  QVariantAnimation* animation_ = nullptr;
};

// One row: dot, title, then "✓" or the enable and help buttons, and the hint below.
class PermissionRow : public QWidget {
 public:
  PermissionRow(const QString& title, const QStringList& helpSteps, const QString& hint, std::function<void()> onEnable,
                QWidget* parent = nullptr);
  void setGranted(bool granted);
  bool isGranted() const { return granted_; }
  CapsuleButton* enableButton() const { return enable_; }
  PermissionHelpButton* helpButton() const { return help_; }
  PermissionDot* dot() const { return dot_; }
  QLabel* hint() const { return hint_; }
  QLabel* checkMark() const { return check_; }

 private:
  QString title_;
  bool granted_ = false;
  PermissionDot* dot_ = nullptr;
  QLabel* check_ = nullptr;
  QWidget* buttons_ = nullptr;
  CapsuleButton* enable_ = nullptr;
  PermissionHelpButton* help_ = nullptr;
  QLabel* hint_ = nullptr;
};

class PermissionStatusCard : public QWidget {
 public:
  PermissionStatusCard(std::function<void()> onEnableAccessibility, std::function<void()> onEnableScreenRecording,
                       QWidget* parent = nullptr);
  void setStatus(const PermissionStatus& status);

  PermissionRow* accessibilityRow() const { return accessibility_; }
  PermissionRow* screenRecordingRow() const { return screenRecording_; }
  PermissionSectionTitle* sectionTitle() const { return title_; }

 private:
  PermissionSectionTitle* title_ = nullptr;
  PermissionRow* accessibility_ = nullptr;
  PermissionRow* screenRecording_ = nullptr;
};

}  // namespace kestrune::ui
