#pragma once

// Minimise and restore for the chat window on X11. Minimising is a request that the
// window manager carries out later (or never, without one that iconifies): the window counts as
// gone once Qt reports it minimised, and where that has not happened within about 200 ms it is
// hidden instead, and shown again on restore.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/model/desktop_presence.h"

class QTimer;

namespace kestrune::ui {

class ChatWindowControlX11 : public ChatWindowControl {
 public:
  explicit ChatWindowControlX11(QWidget* window);
  ~ChatWindowControlX11() override;

  bool exists() const override { return !window_.isNull(); }
  bool isMinimised() const override;
  void minimise(std::function<void()> whenHidden) override;
  void restoreAndActivate() override;

  bool hiddenInsteadOfMinimised() const { return hiddenInstead_; }

 private:
  void finishMinimise(bool minimised);

  QPointer<QWidget> window_;
  QTimer* watch_ = nullptr;
  int watchTicks_ = 0;
  bool hiddenInstead_ = false;
  std::function<void()> whenHidden_;
};

}  // namespace kestrune::ui
