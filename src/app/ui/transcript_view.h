#pragma once

// The transcript: one row per visible message (the user's on the right in a grey bubble, the
// rest on the left without one), at most one loading row after them, and scrolling to the end
// whenever the number of messages changes. Rows are placed by hand with cached heights, so that
// appending to a long transcript lays out only the new row. Only the messages in and near the
// visible part of the list have a row widget; rows that scroll far out are reused for others, so
// a long conversation costs no more widgets (or accessibility objects) than a screenful. Whatever
// the reuse, the rows stand among the column's children in the order of their messages, which is
// the order in which assistive technologies read them.

#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/model/chat_content.h"
#include "app/model/workspace_rules.h"

class QVariantAnimation;

namespace kestrune::ui {

class PermissionStatusCard;
class WorkingText;
class GatePulse;
class WrappedText;

class MessageRow : public QWidget {
 public:
  MessageRow(double contentWidth, QWidget* parent = nullptr);
  MessageRow(const ChatMessage& message, double contentWidth, QWidget* parent = nullptr);

  // Shows another message (a reused row).
  void setMessage(const ChatMessage& message);
  void setMessageText(const std::string& text);
  // Height of the row laid out `width` wide; remembered per width until the text changes.
  int heightFor(int width) const;

  bool isUser() const { return isUser_; }
  WrappedText* body() const { return body_; }
  // The message's text as written.
  const QString& text() const { return bodyText_; }
  WrappedText* title() const { return title_; }
  // The bubble's rectangle in the row at the row's current width.
  QRectF bubbleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Geometry {
    QRectF bubble;  // in row coordinates
    QRectF title;
    QRectF body;
  };
  Geometry geometryFor(int width) const;
  void placeChildren();
  void updateAccessibleText();

  bool isUser_ = false;
  double contentWidth_;
  WrappedText* title_ = nullptr;
  WrappedText* body_ = nullptr;
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
  QString roleName_;
  QString bodyText_;
};

class TranscriptView : public QScrollArea {
 public:
  struct Actions {
    std::function<void()> onEnableAccessibility;
    std::function<void()> onEnableScreenRecording;
  };

  explicit TranscriptView(Actions actions, double contentWidth = workspaceContentWidth, QWidget* parent = nullptr);

  // The whole transcript again (hidden messages get no row).
  void setMessages(const std::vector<ChatMessage>& messages);
  // A message joined at the end; the transcript scrolls to its end (animated).
  void appendMessage(const ChatMessage& message);
  // The text of message `index` (of all messages) changed; no scrolling.
  void updateMessageText(std::size_t index, const std::string& text);
  // The loading row, and the permissions for the card inside the permission row.
  void setActivity(const TranscriptActivity& activity, const PermissionStatus& status);

  // What the list shows, for tests and the accessibility tree: the number of visible messages,
  // and the row of one of them (made for it now if it had none).
  int rowCount() const { return static_cast<int>(entries_.size()); }
  MessageRow* row(int visibleIndex) const;
  // How many row widgets exist now (bound to a message or kept for reuse).
  int rowWidgetCount() const { return static_cast<int>(bound_.size() + spareRows_.size()); }
  TranscriptLoadingRow loadingRow() const { return loadingKind_; }
  WorkingText* workingText() const { return workingText_; }
  GatePulse* gatePulse() const { return gatePulse_; }
  PermissionStatusCard* waitingCard() const { return waitingCard_; }
  bool isAtBottom() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Column;
  // A visible message, with or without a row widget.
  struct Entry {
    ChatMessage message;
    MessageRow* row = nullptr;
    int height = -1;  // at laidOutWidth_; -1 until measured
    int top = 0;
  };
  void rebuildLoadingRow(TranscriptLoadingRow kind, const PermissionStatus& status);
  void layoutFrom(std::size_t visibleIndex);
  int heightOf(Entry& entry, int width);
  MessageRow* bind(std::size_t visibleIndex);
  void release(std::size_t visibleIndex);
  // Moves a row that was just bound among the column's children to its message's place.
  void keepReadingOrder(MessageRow* row, std::size_t visibleIndex);
  // Tells assistive technologies that the column's children changed order, if they did.
  void announceReadingOrder();
  // Gives rows to the messages in and near the visible part, and takes them from the others.
  void bindVisibleRows();
  void placeTail();
  void scrollToBottom(bool animated);
  int columnWidth() const;
  int columnLeft() const;

  Actions actions_;
  double contentWidth_;
  Column* column_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<std::ptrdiff_t> entryOfMessage_;  // per message of the transcript; -1 for hidden ones
  std::vector<std::size_t> bound_;              // entries that have a row now
  std::vector<MessageRow*> spareRows_;
  MessageRow* measurer_ = nullptr;  // never shown: measures messages without a row
  int rowsBottom_ = 0;  // y just after the last row's spacing
  int laidOutWidth_ = -1;
  TranscriptLoadingRow loadingKind_ = TranscriptLoadingRow::none;
  QWidget* loadingRow_ = nullptr;
  WorkingText* workingText_ = nullptr;
  GatePulse* gatePulse_ = nullptr;
  PermissionStatusCard* waitingCard_ = nullptr;
  QWidget* anchor_ = nullptr;
  QVariantAnimation* scroll_ = nullptr;
  bool scrollQueued_ = false;
  bool scrollAnimated_ = false;
  bool readingOrderChanged_ = false;
};

}  // namespace kestrune::ui
