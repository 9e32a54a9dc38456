/*
 * Implements a text widget that lays out its text with one QTextLayout at a given width and caches
 * the result for that width. Size hints, height-for-width, painting and hit tests all share that
 * layout. The widest line and the total height, including extra line spacing, give its sizes;
 * text, spacing, alignment and font changes invalidate the cache. When selectable, it keeps an
 * anchor and a cursor index into the text, moved by drags, double clicks and selection keys. It
 * copies the selection to the clipboard on command, and to the selection clipboard when a drag
 * ends. An accessibility factory, installed once, exposes it as static text.
 */
#include "app/ui/wrapped_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QtMath>
#include <algorithm>

namespace kestrune::ui {
namespace {

// Room added to the widest line so that the same text, laid out again at that width, breaks at
// the same places (glyphs may reach a little past their advance).
constexpr double kWidthSlack = 2;

// Read as static text, named by its accessible name or else by its text.
class WrappedTextAccessible : public QAccessibleWidget {
 public:
  explicit WrappedTextAccessible(WrappedText* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      return name.isEmpty() ? static_cast<const WrappedText*>(widget())->text() : name;
    }
    return QAccessibleWidget::text(kind);
  }
};

// Qt asks each installed factory by class name; returning nullptr for any other class leaves those
// objects to other factories.
QAccessibleInterface* accessibleWrappedText(const QString& key, QObject* object) {
  if (key != QLatin1String(WrappedText::staticMetaObject.className())) return nullptr;
  auto* widget = qobject_cast<WrappedText*>(object);
  return widget != nullptr ? new WrappedTextAccessible(widget) : nullptr;
}

}  // namespace

WrappedText::WrappedText(const QFont& font, const QColor& colour, QWidget* parent) : QWidget(parent) {
  // A function-local static runs its initialiser once, so the factory is installed on the first
  // construction only.
  static const bool accessible = (QAccessible::installFactory(accessibleWrappedText), true);
  (void)accessible;
  setFont(font);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
  layout_.setCacheEnabled(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Height-for-width lets layouts ask heightForWidth() for the wrapped height at the width they
  // offer.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrappedText::setText(const QString& text) {
  // Setting the same text returns early, so an unchanged text keeps its selection.
  if (text == text_) return;
  text_ = text;
  anchor_ = cursor_ = 0;
  // -1 marks the cache stale: layOut() clamps every width to at least 1, so no request can match
  // it.
  laidOutWidth_ = -1;
  updateGeometry();
  update();
  // The accessible name falls back to the text, so a text change is a name change only when no
  // accessible name is set.
  if (accessibleName().isEmpty() && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void WrappedText::setLineSpacing(double spacing) {
  lineSpacing_ = spacing;
  laidOutWidth_ = -1;
  updateGeometry();
  update();
}

void WrappedText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment & Qt::AlignHorizontal_Mask;
  laidOutWidth_ = -1;
  update();
}

void WrappedText::setSelectable(bool selectable) {
  selectable_ = selectable;
  setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
  if (selectable) {
    setCursor(Qt::IBeamCursor);
  } else {
    unsetCursor();
    // Collapsing both ends to the cursor clears the selection, so none stays painted.
    select(cursor_, cursor_);
  }
}

const QSizeF& WrappedText::layOut(double width) const {
  width = std::max(1.0, width);
  // The size for the width last laid out is returned from the cache; any other width lays the
  // whole text out again.
  if (width == laidOutWidth_) return laidOutSize_;
  // A line break in the text ends a line; every other break is the layout's.
  QString shown = text_;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextOption option(alignment_);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Right-to-left text reads right to left whatever the window's own direction.
  option.setTextDirection(Qt::LayoutDirectionAuto);
  layout_.setText(shown);
  layout_.setFont(font());
  layout_.setTextOption(option);
  layout_.beginLayout();
  double y = 0;
  double widest = 0;
  for (int n = 0;; ++n) {
    QTextLine line = layout_.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (n > 0) y += lineSpacing_;
    line.setPosition(QPointF(0, y));
    y += line.height();
    // naturalTextWidth is the width of the text on the line, not the line width set above, so
    // short text gives a narrow result.
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout_.endLayout();
  laidOutWidth_ = width;
  naturalWidth_ = widest;
  laidOutSize_ = QSizeF(widest, y);
  return laidOutSize_;
}

QSizeF WrappedText::sizeFor(double maxWidth) const {
  const QSizeF laidOut = layOut(maxWidth);
  // The width is the widest line rounded up plus the slack, capped by the requested width. A
  // widest line of 301.3 at a maximum of 560 gives min(560, 302 + 2) = 304.
  return QSizeF(std::min(std::max(1.0, maxWidth), std::ceil(laidOut.width()) + kWidthSlack), std::ceil(laidOut.height()));
}

QSize WrappedText::sizeHint() const {
  // One line per paragraph: the width the text asks for before anything wraps it.
  return sizeFor(QWIDGETSIZE_MAX).toSize();
}

// Any width is allowed; the height is one line of the font.
QSize WrappedText::minimumSizeHint() const { return QSize(0, qCeil(QFontMetricsF(font()).height())); }

int WrappedText::heightForWidth(int width) const {
  // A box layout asks with its own width, whatever the widget's maximum.
  return qCeil(layOut(std::min(width, maximumWidth())).height());
}

void WrappedText::paintEvent(QPaintEvent*) {
  // Lays out at the current width, which may differ from the width of the last size query.
  layOut(width());
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QList<QTextLayout::FormatRange> selections;
  if (hasSelectedText()) {
    QTextLayout::FormatRange range;
    // anchor_ lies after cursor_ in a backward selection, so the range starts at the smaller and
    // spans the difference.
    range.start = std::min(anchor_, cursor_);
    range.length = std::abs(anchor_ - cursor_);
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    selections.append(range);
  }
  // Alignment comes from the text option set in layOut(), so the lines are drawn from the widget's
  // origin.
  layout_.draw(&painter, QPointF(0, 0), selections);
}

void WrappedText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // A new font changes every line's metrics, so the cached layout and the size hints are
    // dropped.
    laidOutWidth_ = -1;
    updateGeometry();
    update();
  }
}

int WrappedText::positionAt(const QPointF& point) const {
  layOut(width());
  const int count = layout_.lineCount();
  // Without lines, every point maps to position 0.
  if (count == 0) return 0;
  int index = 0;
  while (index + 1 < count && point.y() >= layout_.lineAt(index + 1).y()) ++index;
  return layout_.lineAt(index).xToCursor(point.x());
}

void WrappedText::select(int anchor, int cursor) {
  const int end = static_cast<int>(text_.size());
  // Both ends are clamped to the range 0 to the text length, and the anchor may stay after the
  // cursor. An unchanged selection causes no repaint.
  anchor = std::clamp(anchor, 0, end);
  cursor = std::clamp(cursor, 0, end);
  if (anchor == anchor_ && cursor == cursor_) return;
  anchor_ = anchor;
  cursor_ = cursor;
  update();
}

void WrappedText::setSelection(int start, int length) { select(start, start + length); }

QString WrappedText::selectedText() const {
  return text_.mid(std::min(anchor_, cursor_), std::abs(anchor_ - cursor_));
}

void WrappedText::copy(bool toSelectionClipboard) const {
  if (!hasSelectedText()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!toSelectionClipboard) {
    clipboard->setText(selectedText());
  } else if (clipboard->supportsSelection()) {
    clipboard->setText(selectedText(), QClipboard::Selection);
  }
}

void WrappedText::mousePressEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const int at = positionAt(event->position());
  // With Shift, the press keeps the anchor and extends the selection to the point; otherwise the
  // selection collapses there.
  select(event->modifiers() & Qt::ShiftModifier ? anchor_ : at, at);
  selecting_ = true;
}

void WrappedText::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // The anchor stays where the press put it, so dragging backwards gives a cursor before the
  // anchor.
  select(anchor_, positionAt(event->position()));
}

void WrappedText::mouseReleaseEvent(QMouseEvent* event) {
  if (!selecting_ || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  selecting_ = false;
  // Each drag end copies its selection, if there is one, to the selection clipboard.
  copy(true);
}

void WrappedText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!selectable_ || event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  // The word under the pointer.
  const int at = positionAt(event->position());
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text_);
  words.setPosition(at);
  // If the position already starts a word it is the start; otherwise the previous boundary is. The
  // end is the position only when a word ends there after that start; otherwise it is the next
  // boundary.
  int start = (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) ? at : words.toPreviousBoundary();
  words.setPosition(at);
  int end = (words.boundaryReasons() & QTextBoundaryFinder::EndOfItem) && at > start ? at : words.toNextBoundary();
  // The finder returns -1 when no boundary lies in that direction, so the ends of the text are
  // used instead.
  if (start < 0) start = 0;
  if (end < 0) end = static_cast<int>(text_.size());
  select(start, end);
  // selecting_ lets a drag after the double click move the cursor end, and the release copies the
  // result.
  selecting_ = true;
}

void WrappedText::keyPressEvent(QKeyEvent* event) {
  if (!selectable_) {
    QWidget::keyPressEvent(event);
    return;
  }
  // lineForTextPosition() needs the layout at the current width. Without a valid line, the line
  // bounds fall back to the whole text.
  layOut(width());
  const int end = static_cast<int>(text_.size());
  const QTextLine line = layout_.lineForTextPosition(cursor_);
  const int lineStart = line.isValid() ? line.textStart() : 0;
  const int lineEnd = line.isValid() ? line.textStart() + line.textLength() : end;
  if (event->matches(QKeySequence::Copy)) {
    copy(false);
  } else if (event->matches(QKeySequence::SelectAll)) {
    select(0, end);
  } else if (event->matches(QKeySequence::SelectNextChar)) {
    select(anchor_, layout_.nextCursorPosition(cursor_));
  } else if (event->matches(QKeySequence::SelectPreviousChar)) {
    select(anchor_, layout_.previousCursorPosition(cursor_));
  } else if (event->matches(QKeySequence::SelectNextWord)) {
    select(anchor_, layout_.nextCursorPosition(cursor_, QTextLayout::SkipWords));
  } else if (event->matches(QKeySequence::SelectPreviousWord)) {
    select(anchor_, layout_.previousCursorPosition(cursor_, QTextLayout::SkipWords));
  } else if (event->matches(QKeySequence::SelectStartOfLine)) {
    select(anchor_, lineStart);
  } else if (event->matches(QKeySequence::SelectEndOfLine)) {
    select(anchor_, lineEnd);
  } else if (event->matches(QKeySequence::SelectStartOfDocument)) {
    select(anchor_, 0);
  } else if (event->matches(QKeySequence::SelectEndOfDocument)) {
    select(anchor_, end);
  } else {
    QWidget::keyPressEvent(event);
  }
}

void WrappedText::contextMenuEvent(QContextMenuEvent* event) {
  if (!selectable_) {
    QWidget::contextMenuEvent(event);
    return;
  }
  // exec() blocks until the menu closes, so the menu and its actions, which live on the stack,
  // outlive any slot they trigger.
  QMenu menu(this);
  QAction* copyAction = menu.addAction(tr("&Copy"));
  copyAction->setShortcut(QKeySequence::Copy);
  // Copy is disabled while nothing is selected.
  copyAction->setEnabled(hasSelectedText());
  connect(copyAction, &QAction::triggered, this, [this] { copy(false); });
  QAction* selectAll = menu.addAction(tr("Select All"));
  selectAll->setShortcut(QKeySequence::SelectAll);
  connect(selectAll, &QAction::triggered, this, [this] { select(0, static_cast<int>(text_.size())); });
  menu.exec(event->globalPos());
}

void WrappedText::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // A selection goes when the user clicks elsewhere, not when a menu or another window opens.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) select(cursor_, cursor_);
}

}  // namespace kestrune::ui
