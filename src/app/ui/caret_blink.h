#pragma once

// The text caret blinks while the user is at work and then rests: after a spell without input it
// stays drawn without blinking, as desktop toolkits do, so that an idle window does not repaint
// twice a second for as long as it is open. Any key, click or focus change starts the blinking
// again.

#include <QObject>
#include <QTimer>
#include <chrono>

class QEvent;

namespace kestrune::ui {

class CaretBlinkTimeout final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  // Watches the whole application's input; lives as long as its parent.
  explicit CaretBlinkTimeout(QObject* parent, std::chrono::milliseconds timeout = kDefaultTimeout);
  ~CaretBlinkTimeout() override;

  bool isResting() const { return resting_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rest();
  void wake();

  QTimer timer_;
  int flashTime_ = 0;  // the desktop's own period, restored on input
  bool resting_ = false;
};

}  // namespace kestrune::ui
