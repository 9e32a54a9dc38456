#pragma once

// The composer box at the bottom of the workspace: a single-line field with a placeholder of
// its own (shrinking to 0.6 of its size before it is cut) and a round send button. It owns no
// text: edits go to the chat model, and the model's text comes back to the field.

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <functional>

namespace kestrune::ui {

class ComposerField : public QLineEdit {
 public:
  explicit ComposerField(QWidget* parent = nullptr);
  void setPlaceholder(const QString& text);
  const QString& placeholder() const { return placeholder_; }
  // Whether the placeholder is drawn now (the text is empty).
  bool showsPlaceholder() const { return text().isEmpty(); }
  // The placeholder's font after shrinking to fit the field (at least 0.6 of 15).
  QFont placeholderFont() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString placeholder_;
};

class SendButton : public QAbstractButton {
 public:
  explicit SendButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool isHovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool hovered_ = false;
};

class ComposerBox : public QWidget {
 public:
  // Room kept below the box for its shadow (radius 26, 16 down); whoever places the box lets
  // this room overlap the space that belongs below the box.
  static constexpr int kShadowRoomBelow = 30;

  struct Actions {
    std::function<void(const std::string&)> onTextEdited;  // the user changed the text
    std::function<void()> onSubmitAccepted;                // a submit that goes on to the send action
  };

  explicit ComposerBox(Actions actions, QWidget* parent = nullptr);

  // The state that decides input: intro finished and both permissions (ready), and the lock.
  void setReady(bool ready, bool locked);
  void setPlaceholder(const QString& text) { field_->setPlaceholder(text); }
  // The model's text; the field follows it without reporting an edit.
  void setText(const QString& text);
  // Return in the field and the send button both come here.
  void submit();
  void focusField();

  ComposerField* field() const { return field_; }
  SendButton* sendButton() const { return send_; }
  bool isReady() const { return ready_; }
  // The white box itself, without the room for its shadow.
  QRectF boxRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Actions actions_;
  ComposerField* field_ = nullptr;
  SendButton* send_ = nullptr;
  bool ready_ = false;
  bool locked_ = false;
};

}  // namespace kestrune::ui
