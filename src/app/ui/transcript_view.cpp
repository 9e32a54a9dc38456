/*
 * Lays out a chat transcript inside a scroll area. Each visible message is an Entry with a cached
 * height and top, placed by hand in a column widget. Only entries within about a screenful of the
 * viewport get a MessageRow widget, taken from or returned to a small spare pool, and entries
 * without one are measured by a hidden measurer row. layoutFrom recomputes tops from one entry
 * onward, placeTail places the loading row, a 1×1 bottom anchor and sizes the column, and
 * bindVisibleRows then binds and releases rows for the scroll position. Scrolling to the end is
 * deferred one event-loop turn, and newly bound rows are restacked so the children's order follows
 * message order.
 */
#include "app/ui/transcript_view.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "app/ui/chat_drawing.h"
#include "app/ui/chat_palette.h"
#include "app/ui/fade.h"
#include "app/ui/indicators.h"
#include "app/ui/metrics.h"
#include "app/ui/permission_card.h"
#include "app/ui/wrapped_text.h"

namespace kestrune::ui {
namespace {

// Gap between rows; it is also added after the last row, so the loading row sits one gap below it.
constexpr int kRowSpacing = 18;
constexpr int kLoadingRowFadeMs = 200;
// kColumnTop is the first row's y, kColumnBottom the space left after the anchor, and kColumnSides
// the least margin on each side of the column inside the viewport.
constexpr int kColumnTop = 36;
constexpr int kColumnBottom = 24;
constexpr int kColumnSides = 24;
// Padding applies only to user bubbles; geometryFor uses zero padding for rows drawn without a
// bubble.
constexpr double kBubblePadX = 14;
constexpr double kBubblePadY = 10;
constexpr double kBubbleRadius = 12;
constexpr double kTitleSpacing = 5;
// Room below a user bubble for its shadow (radius 10, 2 down).
constexpr int kShadowRoom = 6;

// The body's lines stand 4 apart.
constexpr int kBodyLineSpacing = 4;

}  // namespace

// --- message row ---------------------------------------------------------------------------------

MessageRow::MessageRow(double contentWidth, QWidget* parent) : QWidget(parent), contentWidth_(contentWidth) {
  // The body label is made once and kept across setMessage calls; only the title label comes and
  // goes with the message.
  body_ = new WrappedText(designFont(15), palette::primaryText, this);
  body_->setLineSpacing(kBodyLineSpacing);
  body_->setSelectable(true);
}

MessageRow::MessageRow(const ChatMessage& message, double contentWidth, QWidget* parent)
    : MessageRow(contentWidth, parent) {
  setMessage(message);
}

void MessageRow::setMessage(const ChatMessage& message) {
  isUser_ = message.role == ChatRole::user;
  // title_ is non-null exactly while the message shows a title line; a reused row recolours an
  // existing label or deletes it, and geometryFor and the role name rely on that null check.
  if (showsTitleLine(message)) {
    const QString title = QString::fromStdString(*message.title);
    if (title_ == nullptr) {
      title_ = new WrappedText(designFont(12, QFont::DemiBold), palette::actionTitleColor(message.actionKind), this);
      title_->show();
    } else {
      QPalette p = title_->palette();
      p.setColor(QPalette::WindowText, palette::actionTitleColor(message.actionKind));
      title_->setPalette(p);
    }
    title_->setText(title);
  } else {
    delete title_;
    title_ = nullptr;
  }
  // This switch runs after the title is settled because the action case reads title_, falling back
  // to "Step" when there is none.
  switch (message.role) {
    case ChatRole::user:
      roleName_ = QStringLiteral("You");
      break;
    case ChatRole::assistant:
      roleName_ = message.isQuestion ? QStringLiteral("Kestrune asks") : QStringLiteral("Kestrune");
      break;
    case ChatRole::action:
      roleName_ = title_ ? title_->text() : QStringLiteral("Step");
      break;
  }
  // Comes last because updateAccessibleText, reached from here, reads the role name set above.
  setMessageText(message.text);
}

// Row and body carry the same two strings crosswise: the row is named by role and described by
// text, the body the other way round.
void MessageRow::updateAccessibleText() {
  setAccessibleName(roleName_);
  setAccessibleDescription(bodyText_);
  body_->setAccessibleName(bodyText_);
  body_->setAccessibleDescription(roleName_);
}

void MessageRow::setMessageText(const std::string& text) {
  bodyText_ = QString::fromStdString(text);
  body_->setText(bodyText_);
  // -1 never matches a real width, so the next heightFor measures again.
  cachedWidth_ = -1;
  updateAccessibleText();
  // The row's own size may stay the same (a line growing within its width), so no resize event
  // would place the label again: place it now, at every change of the text.
  placeChildren();
}

void MessageRow::placeChildren() {
  const Geometry g = geometryFor(width());
  if (title_) title_->setGeometry(g.title.toAlignedRect());
  body_->setGeometry(g.body.toAlignedRect());
  update();
}

// Bubble width is capped by the role's maximum and the row width; text is wrapped at that cap
// minus padding, and the bubble then shrinks to the wider of title and body.
MessageRow::Geometry MessageRow::geometryFor(int width) const {
  const double maxBubble = std::min<double>(isUser_ ? userBubbleMaxWidth(contentWidth_) : indicatorMaxWidth(contentWidth_),
                                            width);
  const double padX = isUser_ ? kBubblePadX : 0;
  const double padY = isUser_ ? kBubblePadY : 0;
  // The floor of 1 keeps the wrap width positive when the row is narrower than both paddings.
  const double innerMax = std::max(1.0, maxBubble - 2 * padX);
  const QSizeF titleSize = title_ ? title_->sizeFor(innerMax) : QSizeF();
  const QSizeF bodyExtent = body_->sizeFor(innerMax);
  const double innerWidth = std::min(innerMax, std::max(titleSize.width(), bodyExtent.width()));
  const double titleBlock = title_ ? titleSize.height() + kTitleSpacing : 0;
  // Example: a user row with maxBubble 400 wraps at 372; a body measuring 200×40 with no title
  // gives a 228×60 bubble placed at x = width − 228.
  const QSizeF bubble(innerWidth + 2 * padX, titleBlock + bodyExtent.height() + 2 * padY);
  Geometry g;
  g.bubble = QRectF(QPointF(isUser_ ? width - bubble.width() : 0, 0), bubble);
  // The text column is aligned trailing in a user bubble, leading otherwise.
  const double innerLeft = g.bubble.left() + padX;
  if (title_) {
    // In a user bubble the title's right edge meets the inner right edge, so shorter lines end
    // flush right.
    const double x = isUser_ ? innerLeft + innerWidth - titleSize.width() : innerLeft;
    g.title = QRectF(x, padY, std::min(titleSize.width(), innerWidth), titleSize.height());
  }
  const double bodyWidth = std::min(bodyExtent.width(), innerWidth);
  const double bx = isUser_ ? innerLeft + innerWidth - bodyWidth : innerLeft;
  g.body = QRectF(bx, padY + titleBlock, bodyWidth, bodyExtent.height());
  return g;
}

int MessageRow::heightFor(int width) const {
  if (width != cachedWidth_) {
    // Example: a user bubble 60.3 high gives 61 + 6 = 67; other rows have no padding or shadow
    // room, so their height is title block plus body.
    cachedHeight_ = qCeil(geometryFor(width).bubble.height()) + (isUser_ ? kShadowRoom : 0);
    cachedWidth_ = width;
  }
  return cachedHeight_;
}

// Computed afresh on each call at the current width, so it always matches what placeChildren used.
QRectF MessageRow::bubbleRect() const { return geometryFor(width()).bubble; }

void MessageRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

void MessageRow::paintEvent(QPaintEvent*) {
  // Only user rows draw a bubble; other rows show just their labels.
  if (!isUser_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so the thin outline stays within the bubble's area.
  const QRectF bubble = bubbleRect().adjusted(0.5, 0.5, -0.5, -0.5);
  paintSoftShadow(painter, bubble, kBubbleRadius, 10, QPointF(0, 2), QColor(0, 0, 0, 9));
  painter.setBrush(palette::userBubble);
  painter.setPen(QPen(palette::userBubbleOutline, 0.8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.drawRoundedRect(bubble, kBubbleRadius, kBubbleRadius);
}

// --- transcript ----------------------------------------------------------------------------------

class TranscriptView::Column : public QWidget {
 public:
  explicit Column(TranscriptView* view) : QWidget(view), view_(view) {
    setAccessibleName(QStringLiteral("Conversation"));
  }

 private:
  TranscriptView* view_;
};

TranscriptView::TranscriptView(Actions actions, double contentWidth, QWidget* parent)
    : QScrollArea(parent), actions_(std::move(actions)), contentWidth_(contentWidth) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Not resizable: the column's size is set by placeTail, not by the scroll area.
  setWidgetResizable(false);
  setAccessibleName(QStringLiteral("Conversation"));
  viewport()->setAutoFillBackground(false);
  column_ = new Column(this);
  column_->setAutoFillBackground(false);
  // The anchor's bottom edge is the target of scrollToBottom, and its object name lets it be
  // looked up.
  anchor_ = new QWidget(column_);
  anchor_->setObjectName(QString::fromUtf8(transcriptBottomAnchorID.data(), static_cast<int>(transcriptBottomAnchorID.size())));
  setWidget(column_);

  scroll_ = new QVariantAnimation(this);
  scroll_->setDuration(180);
  scroll_->setEasingCurve(QEasingCurve::OutCubic);
  connect(scroll_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });
  // Each change of scroll position rebinds, so far rows are freed and near ones made as the user
  // scrolls.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { bindVisibleRows(); });
  // Laying out no entries still places the anchor and sizes the column; the first scroll is
  // deferred like every other.
  layoutFrom(0);
  QTimer::singleShot(0, this, [this] { scrollToBottom(false); });
}

int TranscriptView::columnWidth() const {
  // Example: viewport 600 and contentWidth 700 give 552 wide at left 24; viewport 1000 gives 700
  // wide at left 150.
  const int available = viewport()->width() - 2 * kColumnSides;
  return std::max(1, std::min(qRound(contentWidth_), available));
}

int TranscriptView::columnLeft() const { return std::max(kColumnSides, (viewport()->width() - columnWidth()) / 2); }

MessageRow* TranscriptView::row(int visibleIndex) const {
  // Asking for a row is asking to see it: it gets one, kept until the list reuses it.
  auto* self = const_cast<TranscriptView*>(this);
  MessageRow* row = self->bind(static_cast<std::size_t>(visibleIndex));
  self->announceReadingOrder();
  return row;
}

void TranscriptView::setMessages(const std::vector<ChatMessage>& messages) {
  while (!bound_.empty()) release(bound_.back());
  entries_.clear();
  entryOfMessage_.clear();
  for (const auto& message : messages) {
    // Hidden messages get -1 so indexes over all messages still map to visible entries.
    if (message.isHidden) {
      entryOfMessage_.push_back(-1);
      continue;
    }
    entryOfMessage_.push_back(static_cast<std::ptrdiff_t>(entries_.size()));
    entries_.push_back(Entry{message});
  }
  // Full relayout with no scrolling, unlike appendMessage.
  layoutFrom(0);
}

void TranscriptView::appendMessage(const ChatMessage& message) {
  if (message.isHidden) {
    entryOfMessage_.push_back(-1);
  } else {
    entryOfMessage_.push_back(static_cast<std::ptrdiff_t>(entries_.size()));
    entries_.push_back(Entry{message});
    // Only the new entry is measured; earlier tops stand.
    layoutFrom(entries_.size() - 1);
  }
  // The count of all messages changed, hidden ones included.
  scrollToBottom(true);
}

void TranscriptView::updateMessageText(std::size_t index, const std::string& text) {
  // Out-of-range or hidden message: nothing to change.
  if (index >= entryOfMessage_.size() || entryOfMessage_[index] < 0) return;
  const auto visibleIndex = static_cast<std::size_t>(entryOfMessage_[index]);
  Entry& entry = entries_[visibleIndex];
  entry.message.text = text;
  // Forces a fresh measurement; laying out from this entry moves every later entry's top.
  entry.height = -1;
  if (entry.row != nullptr) entry.row->setMessageText(text);
  layoutFrom(visibleIndex);
}

// Measured with the bound row when there is one, else with a shared hidden measurer made on first
// need.
int TranscriptView::heightOf(Entry& entry, int width) {
  if (entry.height < 0) {
    if (entry.row != nullptr) {
      entry.height = entry.row->heightFor(width);
    } else {
      if (measurer_ == nullptr) {
        measurer_ = new MessageRow(contentWidth_, this);
        measurer_->hide();
      }
      // setMessage resets the measurer's width cache, so it measures this message even at an
      // unchanged width.
      measurer_->setMessage(entry.message);
      entry.height = measurer_->heightFor(width);
    }
  }
  return entry.height;
}

MessageRow* TranscriptView::bind(std::size_t visibleIndex) {
  Entry& entry = entries_[visibleIndex];
  // Already bound: returned as is, with no restacking.
  if (entry.row != nullptr) return entry.row;
  MessageRow* row = nullptr;
  if (spareRows_.empty()) {
    row = new MessageRow(contentWidth_, column_);
  } else {
    row = spareRows_.back();
    spareRows_.pop_back();
  }
  row->setMessage(entry.message);
  const int width = columnWidth();
  row->setGeometry(columnLeft(), entry.top, width, heightOf(entry, width));
  // Restacked before the index joins bound_, so the neighbour search cannot pick the row itself.
  keepReadingOrder(row, visibleIndex);
  row->show();
  entry.row = row;
  // bound_ keeps binding order, not message order; keepReadingOrder and release scan it.
  bound_.push_back(visibleIndex);
  return row;
}

void TranscriptView::keepReadingOrder(MessageRow* row, std::size_t visibleIndex) {
  // Assistive technologies take the column's children in the toolkit's order, which is the order
  // the widgets were made in, not where their messages stand: a reused row keeps the place of the
  // message it showed before, a new one goes last. Raising and lowering a widget moves it in
  // that order (the rows never overlap, so the drawing stays the same): the row goes just before
  // the nearest bound row below its message, else just after the nearest one above it, else
  // first. The loading row and the bottom anchor stay after all rows.
  MessageRow* below = nullptr;
  MessageRow* above = nullptr;
  std::size_t belowIndex = entries_.size();
  std::size_t aboveIndex = 0;
  // Example: with bound_ {3, 7, 10}, binding 5 finds 7 below and goes under its row; binding 12
  // finds only 10 above and goes before the widget after row 10, such as the loading row or
  // anchor.
  for (const std::size_t i : bound_) {
    if (i > visibleIndex && i < belowIndex) {
      belowIndex = i;
      below = entries_[i].row;
    } else if (i < visibleIndex && (above == nullptr || i > aboveIndex)) {
      aboveIndex = i;
      above = entries_[i].row;
    }
  }
  const QObjectList& children = column_->children();
  // Position before restacking, compared at the end to decide whether to announce.
  const qsizetype from = children.indexOf(row);
  if (below != nullptr) {
    row->stackUnder(below);
  } else if (above != nullptr) {
    QWidget* next = nullptr;
    // Only widgets can be stacked against, so other child objects are skipped.
    for (qsizetype k = children.indexOf(above) + 1; k < children.size() && next == nullptr; ++k) {
      if (children[k]->isWidgetType()) next = static_cast<QWidget*>(children[k]);
    }
    if (next == nullptr) {
      row->raise();
    } else if (next != row) {
      row->stackUnder(next);
    }
  } else {
    row->lower();
  }
  // Only a real move sets the flag; announceReadingOrder clears it.
  if (children.indexOf(row) != from) readingOrderChanged_ = true;
}

void TranscriptView::announceReadingOrder() {
  // Many binds in one pass lead to a single reorder event.
  if (!readingOrderChanged_) return;
  readingOrderChanged_ = false;
  // A reader that keeps the children it was told about learns their new order.
  if (QAccessible::isActive()) {
    QAccessibleEvent event(column_, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
  }
}

void TranscriptView::release(std::size_t visibleIndex) {
  Entry& entry = entries_[visibleIndex];
  if (entry.row == nullptr) return;
  entry.row->hide();
  // A few rows are kept for the next messages that scroll in; the rest go.
  if (spareRows_.size() < 8) {
    spareRows_.push_back(entry.row);
  } else {
    entry.row->deleteLater();
  }
  entry.row = nullptr;
  // The index is in bound_ here, because a non-null row means bind recorded it.
  bound_.erase(std::find(bound_.begin(), bound_.end(), visibleIndex));
}

void TranscriptView::bindVisibleRows() {
  // The visible part and one screenful above and below it, so that scrolling finds rows ready.
  const int screen = std::max(1, viewport()->height());
  const int top = verticalScrollBar()->value() - screen;
  const int bottom = verticalScrollBar()->value() + 2 * screen;
  const auto outside = [&](std::size_t i) { return entries_[i].top + entries_[i].height < top || entries_[i].top > bottom; };
  // Walked backwards because release erases from bound_.
  for (std::size_t k = bound_.size(); k-- > 0;) {
    if (outside(bound_[k])) release(bound_[k]);
  }
  // Binary search relies on tops and bottoms rising with the index, which layoutFrom keeps; first
  // is the first entry not wholly above the band.
  auto first = std::partition_point(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.top + e.height < top; });
  for (auto it = first; it != entries_.end() && it->top <= bottom; ++it) bind(static_cast<std::size_t>(it - entries_.begin()));
  announceReadingOrder();
}

void TranscriptView::setActivity(const TranscriptActivity& activity, const PermissionStatus& status) {
  const TranscriptLoadingRow kind = transcriptLoadingRow(activity);
  // Only a new kind rebuilds; the same permission row just updates its card, whose height may
  // change.
  if (kind != loadingKind_) {
    rebuildLoadingRow(kind, status);
    placeTail();
  } else if (waitingCard_ != nullptr) {
    waitingCard_->setStatus(status);
    placeTail();
  }
}

void TranscriptView::rebuildLoadingRow(TranscriptLoadingRow kind, const PermissionStatus& status) {
  if (loadingRow_ != nullptr) {
    // The row that goes fades out where it stands while the next one fades in; it no longer
    // answers to the loading row's id or name.
    QWidget* leaving = loadingRow_;
    leaving->setObjectName(QString());
    leaving->setAccessibleName(QString());
    fadeOut(leaving, kLoadingRowFadeMs, [leaving] { leaving->deleteLater(); });
  }
  loadingRow_ = nullptr;
  workingText_ = nullptr;
  gatePulse_ = nullptr;
  waitingCard_ = nullptr;
  loadingKind_ = kind;
  // With no loading row wanted, the old one only fades out.
  if (kind == TranscriptLoadingRow::none) return;

  loadingRow_ = new QWidget(column_);
  loadingRow_->setObjectName(kind == TranscriptLoadingRow::gateThinking ? QStringLiteral("publishing-gate-loading-row")
                                                                         : QStringLiteral("publishing-execution-loading-row"));
  auto* layout = new QVBoxLayout(loadingRow_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The working text is capped at the indicator width, the permission card at the full content
  // width.
  const int indicatorWidth = qFloor(indicatorMaxWidth(contentWidth_));
  if (kind == TranscriptLoadingRow::gateThinking) {
    gatePulse_ = new GatePulse(loadingRow_);
    layout->setContentsMargins(px(2), px(6), px(2), px(6));
    layout->addWidget(gatePulse_, 0, Qt::AlignLeft);
    loadingRow_->setAccessibleName(gatePulse_->accessibleName());
  } else {
    const std::string_view text = loadingRowText(kind);
    workingText_ = new WorkingText(QString::fromUtf8(text.data(), static_cast<int>(text.size())), loadingRow_);
    workingText_->setMaximumWidth(indicatorWidth);
    layout->addWidget(workingText_, 0, Qt::AlignLeft);
    loadingRow_->setAccessibleName(workingText_->text());
    if (kind == TranscriptLoadingRow::waitingForPermission) {
      layout->addSpacing(px(8));
      waitingCard_ = new PermissionStatusCard(actions_.onEnableAccessibility, actions_.onEnableScreenRecording, loadingRow_);
      waitingCard_->setMaximumWidth(qRound(contentWidth_));
      waitingCard_->setStatus(status);
      layout->addWidget(waitingCard_);
    }
  }
  // Read after the rows, before the bottom anchor.
  loadingRow_->stackUnder(anchor_);
  loadingRow_->hide();
  fadeIn(loadingRow_, kLoadingRowFadeMs);
}

void TranscriptView::layoutFrom(std::size_t visibleIndex) {
  const int width = columnWidth();
  const int left = columnLeft();
  // A new column width makes every cached height stale, so the pass restarts at the first entry.
  if (width != laidOutWidth_) {
    visibleIndex = 0;
    laidOutWidth_ = width;
    for (Entry& entry : entries_) entry.height = -1;
  }
  int y = kColumnTop;
  // Example: previous top 36 and height 50 give y = 36 + 50 + 18 = 104; index 0 starts at
  // kColumnTop.
  if (visibleIndex > 0 && visibleIndex <= entries_.size()) {
    const Entry& previous = entries_[visibleIndex - 1];
    y = previous.top + heightOf(entries_[visibleIndex - 1], width) + kRowSpacing;
  }
  for (std::size_t i = visibleIndex; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    const int h = heightOf(entry, width);
    entry.top = y;
    if (entry.row != nullptr) entry.row->setGeometry(left, y, width, h);
    y += h + kRowSpacing;
  }
  // rowsBottom_ already includes the last row's gap.
  rowsBottom_ = y;
  // Tail and binding follow the tops just set; bindVisibleRows reads them.
  placeTail();
  bindVisibleRows();
}

void TranscriptView::placeTail() {
  const int width = columnWidth();
  const int left = columnLeft();
  int y = rowsBottom_;
  if (loadingRow_ != nullptr) {
    QLayout* layout = loadingRow_->layout();
    // Height for the column width when the layout supports it, else its preferred height.
    const int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    loadingRow_->setGeometry(left, y, width, h);
    y += h + kRowSpacing;
  }
  anchor_->setGeometry(left, y, 1, 1);
  y += 1 + kColumnBottom;
  // Full viewport width, rows inset by columnLeft; at least the viewport's height so short
  // transcripts fill it.
  column_->resize(viewport()->width(), std::max(y, viewport()->height()));
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  // Read before the base class resizes, which can change the scroll range.
  const bool wasAtBottom = isAtBottom();
  QScrollArea::resizeEvent(event);
  layoutFrom(0);
  if (wasAtBottom) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

bool TranscriptView::isAtBottom() const {
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TranscriptView::scrollToBottom(bool animated) {
  // One turn of the event loop later, when the new row has its place.
  scrollAnimated_ = scrollQueued_ ? (scrollAnimated_ && animated) : animated;
  if (scrollQueued_) return;
  scrollQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    scrollQueued_ = false;
    QScrollBar* bar = verticalScrollBar();
    // Example: anchor bottom 1999, margin 24, viewport 600 give 1424; never below 0.
    const int target = std::max(0, anchor_->geometry().bottom() + 1 + kColumnBottom - viewport()->height());
    // The maximum is raised to the target so setting the value is not clamped short of it.
    bar->setMaximum(std::max(bar->maximum(), target));
    // Hidden or unanimated: jump, stopping any running animation so it cannot pull the bar back.
    if (!scrollAnimated_ || !isVisible()) {
      scroll_->stop();
      bar->setValue(target);
      return;
    }
    scroll_->stop();
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(target);
    scroll_->start();
  });
}

}  // namespace kestrune::ui
