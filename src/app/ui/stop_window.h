#pragma once

// The red "Stop now" control shown while a run acts on the desktop: a small frameless window at
// the top-right corner of the main screen, above every other window. It never takes the
// keyboard focus (a typing step must land in the application it targets, not here): it does not
// accept focus and is shown without activation. It is a panel to the window manager, reserving
// a strip along the top edge, so that no other window's controls (a maximised window's close
// button) lie under it. Where a system tray exists, a tray entry offers the same action.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/model/desktop_presence.h"

class QPushButton;
class QSystemTrayIcon;
class QVariantAnimation;

namespace kestrune::ui {

class StopWindow : public QWidget {
 public:
  static constexpr const char* kTitle = "Stop now";
  static constexpr const char* kToolTip = "Stop what the assistant is doing";

  explicit StopWindow(std::function<void()> onStop);

  // Places the window at the top-right corner of the main screen and shows it without
  // activating it; fades in over 0.2 s where a compositing manager can show translucency.
  void presentWithoutFocus();

  QPushButton* button() const { return button_; }
  // Whether a compositing manager runs (the fade needs one); none: never.
  void setCompositingCheck(std::function<bool()> compositing) { compositing_ = std::move(compositing); }
  // Whether the window manager was asked to keep other windows out of the window's strip.
  bool reservesStrip() const { return reservedStrip_; }

 private:
  QPushButton* button_ = nullptr;
  std::function<void()> onStop_;
  std::function<bool()> compositing_;
  bool reservedStrip_ = false;
};

// The StopControlSurface of the window logic, on X11.
class StopControl : public StopControlSurface {
 public:
  // `compositing` as for StopWindow::setCompositingCheck.
  explicit StopControl(std::function<bool()> compositing = {});
  ~StopControl() override;

  void present(std::function<void()> onStop) override;
  void remove() override;
  bool isPresented() const override;

  StopWindow* window() const { return window_.data(); }

 private:
  void clicked();

  std::function<bool()> compositing_;
  std::function<void()> onStop_;
  QPointer<StopWindow> window_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace kestrune::ui
