#pragma once

// A block of plain text that wraps at word boundaries and breaks inside a word only when the word
// alone is wider than the line, so a long file name, path, URL or token is shown whole instead of
// running past the edge. Lines stand a fixed distance apart. Layout and painting share one text
// layout, so the size it reports is the size it draws. Optionally the user can select the text
// with the mouse or the keyboard and copy it. The text is shown verbatim: no markup is read.

#include <QTextLayout>
#include <QWidget>

namespace kestrune::ui {

class WrappedText : public QWidget {
  Q_OBJECT

 public:
  // The colour is the palette's window text.
  WrappedText(const QFont& font, const QColor& colour, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  // Extra distance between two lines (none after the last).
  void setLineSpacing(double spacing);
  // Horizontal placement of each line within the widget.
  void setAlignment(Qt::Alignment alignment);
  void setSelectable(bool selectable);

  // The text laid out within maxWidth: as wide as needed to lay it out the same way again (at
  // most maxWidth), as high as its lines.
  QSizeF sizeFor(double maxWidth) const;

  void setSelection(int start, int length);
  QString selectedText() const;
  bool hasSelectedText() const { return anchor_ != cursor_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Lays the text out `width` wide unless it already is; returns the laid-out size.
  const QSizeF& layOut(double width) const;
  int positionAt(const QPointF& point) const;
  void select(int anchor, int cursor);
  void copy(bool toSelectionClipboard) const;

  QString text_;
  double lineSpacing_ = 0;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  bool selectable_ = false;
  int anchor_ = 0;
  int cursor_ = 0;
  bool selecting_ = false;
  mutable QTextLayout layout_;
  mutable double laidOutWidth_ = -1;
  mutable QSizeF laidOutSize_;
  mutable double naturalWidth_ = 0;
};

}  // namespace kestrune::ui
