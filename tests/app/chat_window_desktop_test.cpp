// The chat window on the virtual desktop (scripts/desktop-session): screenshots of four states
// compared with references under tests/app/reference/, the transcript read back through the
// project's own AT-SPI client, as the assistant reads other applications, and the window among
// another program's windows while the permission card's buttons are used.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>
#include <QWindow>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <set>
#include <thread>

#include "app/chat_fixture.h"
#include "app/chat_window_rig.h"
#include "app/model/workspace_rules.h"
#include "app/ui/composer.h"
#include "app/ui/metrics.h"
#include "app/ui/permission_card.h"
#include "app/ui/transcript_view.h"
#include "app/ui/chat_drawing.h"
#include "app/ui/workspace_view.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_input.h"
#include "qt_test_app.h"
#include "reference_image.h"
#include "support/accessibility_fixture.h"
#include "support/managed_window_fixture.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::ChatWindowRig;
using kestrune::testing::pumpFor;
using kestrune::testing::pumpUntil;
using kestrune::testing::runState;

ChatMessage message(ChatRole role, std::string text,
                                  std::optional<std::string> title = {}, std::optional<std::string> kind = {}) {
  ChatMessage m;
  m.role = role;
  m.text = std::move(text);
  m.title = std::move(title);
  m.actionKind = std::move(kind);
  return m;
}

class ChatWindowDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
    kestrune::testing::qtApp(false);
  }

  // Shows the window at a fixed place and waits until the window manager has mapped it.
  static void present(ChatWindowRig& rig) {
    QWidget* top = rig.topLevel();
    top->move(40, 40);
    rig.show();
    top->raise();
    top->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return top->isVisible() && top->windowHandle()->isExposed(); }, 10s));
  }

  // The window's client area as the X server shows it.
  static QImage screenshot(ChatWindowRig& rig) {
    pumpFor(400ms);
    const QPoint at = rig.window->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, at.x(), at.y(), rig.window->width(), rig.window->height())
        .toImage();
  }

  // The user sends the first message through the composer; the rest arrives from the run.
  static void conversation(ChatWindowRig& rig) {
    auto* field = rig.window->workspace()->composer()->field();
    ChatWindowRig::type(field, QStringLiteral("Add lunch with Dana on Friday at noon"));
    ChatWindowRig::pressReturn(field);
    rig.loop.runPending();
    // The reply is typed out by the typewriter, as the user sees it.
    rig.model->transcript().enqueueAssistantText("On it. I'll open the calendar and add the event.", rig.loop.clock().now(), false,
                                    false);
    rig.loop.advance(2s);
    rig.model->transcript().appendMessage(message(ChatRole::action, "Opened the calendar.",
                                     std::string("Launching Calendar"), std::string("launchApp")));
  }
};

TEST_F(ChatWindowDesktopTest, IntroDone) {
  ChatWindowRig rig;
  present(rig);
  ASSERT_TRUE(pumpUntil([&] { return rig.window->workspace()->intro().isIntroComplete(); }, 10s));
  kestrune::testing::expectLikeReference(screenshot(rig), QStringLiteral("chat_intro_done"));
}

TEST_F(ChatWindowDesktopTest, PermissionsMissing) {
  ChatWindowRig rig(false, false);
  present(rig);
  kestrune::testing::expectLikeReference(screenshot(rig), QStringLiteral("chat_permissions_missing"));
}

TEST_F(ChatWindowDesktopTest, ConversationExecuting) {
  // The window at its smallest size and filling a small laptop screen.
  struct Case {
    QSize size;
    const char* reference;
  };
  const Case cases[] = {{QSize(1180, 760), "chat_executing"}, {QSize(1366, 768), "chat_executing_1366x768"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    ChatWindowRig rig;
    rig.window->resize(c.size);
    present(rig);
    ASSERT_TRUE(pumpUntil([&] { return rig.window->size() == c.size; }, 10s));
    rig.window->workspace()->finishIntro();
    conversation(rig);
    rig.publish(runState(RunPhase::executing));
    kestrune::testing::expectLikeReference(screenshot(rig), QString::fromUtf8(c.reference));
  }
}

TEST_F(ChatWindowDesktopTest, UpdateBanner) {
  ChatWindowRig rig;
  present(rig);
  rig.window->workspace()->finishIntro();
  rig.offerUpdate();
  kestrune::testing::expectLikeReference(screenshot(rig), QStringLiteral("chat_update_banner"));
}

TEST_F(ChatWindowDesktopTest, TranscriptReadsBackThroughAtspi) {
  ChatWindowRig rig;
  present(rig);
  rig.window->workspace()->finishIntro();
  conversation(rig);
  rig.publish(runState(RunPhase::executing));
  pumpFor(300ms);

  // The reads go through D-Bus to this very process, whose GUI thread must keep answering: they
  // run on a worker while the GUI thread pumps.
  const std::set<std::string> wanted = {"Add lunch with Dana on Friday at noon",
                                        "On it. I'll open the calendar and add the event.", "Opened the calendar.",
                                        "Executing...", "Send", "Message"};
  auto reading = std::async(std::launch::async, [&] {
    std::set<std::string> found;
    auto ax = platform::createAtspiAccessibility();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && found.size() < wanted.size()) {
      const auto app = ax->createApplication(static_cast<int32_t>(getpid()));
      kestrune::testing::findElement(*ax, app, [&](const platform::AXElementRef& e) {
        for (auto name : {platform::ax::title, platform::ax::description, platform::ax::value}) {
          const std::string text = kestrune::testing::stringAttribute(*ax, e, name);
          if (wanted.count(text) != 0) found.insert(text);
        }
        return false;
      });
      if (found.size() < wanted.size()) std::this_thread::sleep_for(200ms);
    }
    return found;
  });
  ASSERT_TRUE(pumpUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 30s));
  const std::set<std::string> found = reading.get();
  for (const auto& text : wanted) EXPECT_TRUE(found.count(text) != 0) << "not read back: " << text;
}

// The messages "Noted: msg N" that the accessibility interface shows, in the order it gives
// them: the numbers N. Breadth first, every message's text stands at the same depth, so the texts
// come in the order of their rows among their parent's children. Rows kept hidden for reuse have
// no extent on the screen and are left out, as a screen reader leaves them. Read on a worker while
// the GUI thread keeps answering; empty if nothing was found.
std::vector<int> notedOrderThroughAtspi() {
  static const std::string prefix = "Noted: msg ";
  auto reading = std::async(std::launch::async, [&] {
    std::vector<int> order;
    auto ax = platform::createAtspiAccessibility();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (order.empty() && std::chrono::steady_clock::now() < end) {
      const auto app = ax->createApplication(static_cast<int32_t>(getpid()));
      kestrune::testing::findElement(*ax, app, [&](const platform::AXElementRef& e) {
        const std::string title = kestrune::testing::stringAttribute(*ax, e, platform::ax::title);
        if (title.rfind(prefix, 0) != 0) return false;
        platform::AXValue size;
        if (ax->copyAttributeValue(e, platform::ax::size, size) == platform::AXError::success && size.size() &&
            size.size()->width > 0 && size.size()->height > 0) {
          order.push_back(std::stoi(title.substr(prefix.size())));
        }
        return false;
      });
      if (order.empty()) std::this_thread::sleep_for(200ms);
    }
    return order;
  });
  if (!pumpUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 40s)) return {};
  return reading.get();
}

// A screen reader reads the transcript top to bottom, though its rows are reused as messages
// scroll in and out: after many quick messages, at the end, at the start and in the middle of
// the conversation, the rows that the accessibility interface gives are a run of consecutive
// messages in their order.
TEST_F(ChatWindowDesktopTest, TranscriptIsReadInItsOrder) {
  ChatWindowRig rig;
  present(rig);
  rig.window->workspace()->finishIntro();
  TranscriptView* transcript = rig.window->workspace()->transcript();
  constexpr int kMessages = 60;
  for (int i = 1; i <= kMessages; ++i) {
    rig.model->transcript().appendMessage(message(ChatRole::assistant, "Noted: msg " + std::to_string(i)));
    QCoreApplication::processEvents();
  }
  QScrollBar* bar = transcript->verticalScrollBar();
  ASSERT_TRUE(pumpUntil([&] { return transcript->isAtBottom() && bar->maximum() > 0; }, 20s));
  ASSERT_EQ(transcript->rowCount(), kMessages);
  ASSERT_LT(transcript->rowWidgetCount(), kMessages) << "rows are reused";

  struct Case {
    const char* where;
    double at;       // of the scroll range
    int mustHold;    // a message shown there; 0: any
  };
  const Case cases[] = {{"end", 1.0, kMessages}, {"start", 0.0, 1}, {"middle", 0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    bar->setValue(qRound(c.at * bar->maximum()));
    const std::vector<int> order = notedOrderThroughAtspi();
    ASSERT_GE(order.size(), 10U) << "fewer rows than a screenful";
    std::vector<int> run(order.size());
    std::iota(run.begin(), run.end(), *std::min_element(order.begin(), order.end()));
    EXPECT_EQ(order, run);
    if (c.mustHold != 0) {
      EXPECT_NE(std::find(order.begin(), order.end(), c.mustHold), order.end()) << "message " << c.mustHold;
    }
  }
}

// Where the accessibility interface shows a text of this process: the extents of the first
// element whose title is `text`, read on a worker while the GUI thread keeps answering.
std::optional<QRect> extentsThroughAtspi(const std::string& text) {
  auto reading = std::async(std::launch::async, [&]() -> std::optional<QRect> {
    auto ax = platform::createAtspiAccessibility();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const auto app = ax->createApplication(static_cast<int32_t>(getpid()));
      const auto element = kestrune::testing::findElement(*ax, app, [&](const platform::AXElementRef& e) {
        return kestrune::testing::stringAttribute(*ax, e, platform::ax::title) == text;
      });
      platform::AXValue position, size;
      if (element && ax->copyAttributeValue(element, platform::ax::position, position) == platform::AXError::success &&
          ax->copyAttributeValue(element, platform::ax::size, size) == platform::AXError::success &&
          position.point() && size.size()) {
        return QRect(qRound(position.point()->x), qRound(position.point()->y), qRound(size.size()->width),
                     qRound(size.size()->height));
      }
      std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
  });
  if (!pumpUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 20s)) return std::nullopt;
  return reading.get();
}

// The text as laid out within maxWidth, breaking inside a word only where the word alone is wider
// than the line: the natural width of each line.
std::vector<double> referenceLines(const QString& text, const QFont& font, double maxWidth, double* height) {
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(shown, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  std::vector<double> lines;
  *height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(maxWidth);
    lines.push_back(line.naturalTextWidth());
    *height += line.height();
  }
  layout.endLayout();
  return lines;
}

// The lines of text the screen shows in an area, top to bottom: the horizontal extent of the
// ink of each band of rows that holds ink (text is dark on a light ground).
std::vector<std::pair<int, int>> inkLines(const QImage& shot) {
  const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 160; };
  std::vector<std::pair<int, int>> lines;
  bool inLine = false;
  for (int y = 0; y < shot.height(); ++y) {
    int left = shot.width(), right = -1;
    for (int x = 0; x < shot.width(); ++x) {
      if (!dark(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (right < 0) {
      inLine = false;
      continue;
    }
    if (!inLine) lines.emplace_back(left, right);
    lines.back() = {std::min(lines.back().first, left), std::max(lines.back().second, right)};
    inLine = true;
  }
  return lines;
}

// Replies of every shape, typed by the typewriter as the user sees them, and messages the user
// types: each row's text, as the accessibility interface places it on screen, holds the whole
// text as the row's font lays it out (a word wider than the line broken inside), lies inside the
// transcript's visible area, and the screen there shows the text's lines, each as wide as laid out.
TEST_F(ChatWindowDesktopTest, TypedRepliesAreShownWhole) {
  ChatWindowRig rig;
  present(rig);
  rig.window->workspace()->finishIntro();
  TranscriptView* transcript = rig.window->workspace()->transcript();
  struct Case {
    ChatRole role;
    std::string text;
  };
  const Case cases[] = {
      {ChatRole::assistant, "K"},
      {ChatRole::assistant, "Hi."},
      {ChatRole::assistant, "Hello there."},
      {ChatRole::assistant, "A reply of one line that is sixty characters long, no more."},
      {ChatRole::assistant, "First line of a reply.\nSecond line after a line break."},
      {ChatRole::assistant,
       "A longer answer that explains what was done, step by step, so that it needs more than one line "
       "in the transcript: the calendar was opened, the event was added for Friday at noon, and the "
       "invitation went out to everyone on the list."},
      {ChatRole::assistant, "Done \U0001F44D\U0001F3FD \u2014 caf\u00e9, nai\u0308ve, e\u0301t\u00e9."},
      {ChatRole::assistant, "\u05d4\u05de\u05e9\u05d9\u05de\u05d4 \u05d4\u05d5\u05e9\u05dc\u05de\u05d4."},
      // Words wider than the line: a file name, a URL, a token the user pasted.
      {ChatRole::assistant,
       "Saved it as Quarterly_Financial_Report_2024_Final_Version_Approved_By_Management_v3_backup_copy.xlsx in "
       "Documents."},
      {ChatRole::assistant,
       "Download it from https://files.example.com/s/"
       "UXVhcnRlcmx5RmluYW5jaWFsUmVwb3J0MjAyNEZpbmFsVmVyc2lvbkFwcHJvdmVkQnlNYW5hZ2VtZW50djNiYWNrdXBjb3B5eGxzeAX2ZpbmFsdmVyc2lvbg"},
      {ChatRole::user, "ghp_8f14e45fceea167a5a36dedd4bea2543c9f0f895fb98ab9159f51fd0297e236d4f2b1c0a9e8d7c6b5a4f3e2d1c0b9a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromStdString(c.text);
    if (c.role == ChatRole::user) {
      auto* field = rig.window->workspace()->composer()->field();
      ChatWindowRig::type(field, text);
      ChatWindowRig::pressReturn(field);
      rig.loop.runPending();
    } else {
      rig.model->transcript().enqueueAssistantText(c.text, rig.loop.clock().now(), false, false);
      rig.loop.advance(2s);
    }
    pumpFor(400ms);
    MessageRow* row = transcript->row(transcript->rowCount() - 1);
    ASSERT_EQ(row->text().toStdString(), c.text);

    const double innerMax = c.role == ChatRole::user ? userBubbleMaxWidth(workspaceContentWidth) - 28
                                                     : indicatorMaxWidth(workspaceContentWidth);
    double height = 0;
    const std::vector<double> lines = referenceLines(text, designFont(15), innerMax, &height);
    const double width = *std::max_element(lines.begin(), lines.end());
    const std::optional<QRect> shown = extentsThroughAtspi(c.text);
    ASSERT_TRUE(shown.has_value()) << "not found through the accessibility interface";
    EXPECT_GE(shown->width(), qFloor(width)) << "text " << width << " wide";
    EXPECT_GE(shown->height(), qFloor(height)) << "text " << height << " high";
    EXPECT_LE(shown->width(), qCeil(innerMax) + 1);
    const QRect viewport(transcript->viewport()->mapToGlobal(QPoint(0, 0)), transcript->viewport()->size());
    EXPECT_TRUE(viewport.contains(*shown)) << "row at " << shown->x() << "," << shown->y() << " " << shown->width()
                                           << "x" << shown->height() << " outside the viewport";

    // What the screen shows there: as many lines as laid out, each as wide (its ink within a few
    // pixels of its advance).
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, shown->x(), shown->y(), shown->width(), shown->height()).toImage();
    const std::vector<std::pair<int, int>> ink = inkLines(shot);
    ASSERT_EQ(ink.size(), lines.size()) << "lines on the screen";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NEAR(ink[i].second - ink[i].first + 1, lines[i], 6) << "line " << i << " from x " << ink[i].first;
    }
  }
}

// Each help popover shows every step whole: each step's text, as placed on the screen, is as
// tall as the text wrapped at its width needs, inside the popover, on the screen. (Qt keeps popup
// windows out of the accessibility tree, so the places are read from the widgets.)
TEST_F(ChatWindowDesktopTest, HelpPopoversShowEveryStepWhole) {
  ChatWindowRig rig(false, false);
  present(rig);
  PermissionStatusCard* card = rig.window->workspace()->permissionCard();
  ASSERT_NE(card, nullptr);
  for (PermissionRow* row : {card->accessibilityRow(), card->screenRecordingRow()}) {
    PermissionHelpButton* button = row->helpButton();
    SCOPED_TRACE(button->accessibleName().toStdString());
    button->click();
    // The popover may close on its own before it is read (a popup goes when the window loses the
    // pointer or the focus); that fails the case rather than touching a deleted window.
    const auto exposed = [&] {
      return button->isPresented() && button->popover()->windowHandle() != nullptr &&
             button->popover()->windowHandle()->isExposed();
    };
    ASSERT_TRUE(pumpUntil(exposed, 20s)) << "the popover did not come up on the screen";
    const QPointer<PermissionHelpPopover> popover = button->popover();
    ASSERT_FALSE(popover.isNull());
    const QRect frame = popover->frameGeometry();
    const QRect screen = popover->screen()->geometry();
    EXPECT_TRUE(screen.contains(frame));
    const QFont stepFont = designFont(13);
    for (QLabel* step : popover->findChildren<QLabel*>()) {
      if (!step->wordWrap() || step->text().startsWith(QStringLiteral("How to enable"))) continue;
      const QString text = step->text();
      SCOPED_TRACE(text.toStdString());
      const QRect shown(step->mapToGlobal(QPoint(0, 0)), step->size());
      const QRectF box = QFontMetricsF(stepFont).boundingRect(QRectF(0, 0, shown.width(), 1e6),
                                                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
      EXPECT_GE(shown.height(), qFloor(box.height())) << "text " << box.height() << " high";
      EXPECT_TRUE(frame.contains(shown)) << "step at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                         << shown.height() << " outside the popover";
    }
    // The next button is pressed once this popover is gone, so that it does not take the press.
    popover->close();
    ASSERT_TRUE(pumpUntil([&] { return popover.isNull(); }, 20s)) << "the popover stayed after closing";
  }
}

// Whether the window manager stacks `upper` above `lower` and has given `upper` the focus.
bool inFrontAndFocused(unsigned long upper, unsigned long lower) {
  const std::vector<unsigned long> stack = kestrune::testing::stackingOrder();
  const auto up = std::find(stack.begin(), stack.end(), upper);
  const auto down = std::find(stack.begin(), stack.end(), lower);
  return up != stack.end() && down != stack.end() && up > down && kestrune::testing::activeWindow() == upper;
}

// The visible message box with a button that reads `button`, if one is shown.
QPushButton* shownDialogButton(const QString& button) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || !box->isVisible()) continue;
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button && b->isVisible()) return qobject_cast<QPushButton*>(b);
    }
  }
  return nullptr;
}

// "Enable →" opens the window's own dialog above it; the window itself stays where the user sees
// it. With another program's window open, after the button and the dialog it opened, the chat
// window is stacked above the other window and has the focus, so typing lands where the user
// looks. Both rows' buttons, pressed and the dialogs closed with real input.
TEST_F(ChatWindowDesktopTest, EnableKeepsTheWindowInFrontAndFocused) {
  auto input = platform::createX11Input();
  auto source = input->createEventSource();
  ASSERT_NE(source, nullptr) << "no XTest";
  const auto click = [&](QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    const platform::Point p{static_cast<double>(at.x()), static_cast<double>(at.y())};
    ASSERT_TRUE(source->warpPointer(p));
    ASSERT_TRUE(source->postMouseButton(platform::MouseButton::left, true, p, 1));
    ASSERT_TRUE(source->postMouseButton(platform::MouseButton::left, false, p, 1));
  };

  kestrune::testing::ChildProcess xterm({"xterm", "-title", "kestrune-other-window", "-geometry", "100x40+0+0"});
  ASSERT_GT(xterm.pid(), 0);
  const unsigned long other = kestrune::testing::managedWindowOfProcess(xterm.pid(), 10s);
  ASSERT_NE(other, 0UL) << "xterm has no managed window";

  ChatWindowRig rig(false, false, kestrune::testing::RigWindow::program);
  present(rig);
  const auto chat = static_cast<unsigned long>(rig.topLevel()->winId());
  ASSERT_TRUE(pumpUntil([&] { return inFrontAndFocused(chat, other); }, 5s)) << "the chat window did not come up in front";
  PermissionStatusCard* card = rig.window->workspace()->permissionCard();
  ASSERT_NE(card, nullptr);

  struct Case {
    PermissionRow* row;
    QString closeButton;
  };
  const Case cases[] = {{card->accessibilityRow(), QString::fromUtf8(permission_texts::accessibilityDecline.data(),
                                                                     permission_texts::accessibilityDecline.size())},
                        {card->screenRecordingRow(), QStringLiteral("OK")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeButton.toStdString());
    click(c.row->enableButton());
    QPushButton* close = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
      rig.loop.runPending();
      close = shownDialogButton(c.closeButton);
      return close != nullptr && close->window()->windowHandle()->isExposed();
    }, 5s)) << "no dialog after Enable";
    pumpFor(300ms);
    click(close);
    ASSERT_TRUE(pumpUntil([&] {
      rig.loop.runPending();
      return shownDialogButton(c.closeButton) == nullptr;
    }, 5s)) << "the dialog did not close";
    // The window manager has settled the focus and the stacking once both hold for a moment.
    EXPECT_TRUE(pumpUntil([&] { return inFrontAndFocused(chat, other); }, 5s))
        << "the chat window is not in front of the other window with the focus";
    pumpFor(500ms);
    EXPECT_TRUE(inFrontAndFocused(chat, other)) << "the chat window did not stay in front with the focus";
  }
}

}  // namespace
}  // namespace kestrune::ui
