// The chat window on the virtual desktop (scripts/desktop-session): screenshots of four states
// compared with references under tests/app/reference/, and the transcript read back through the
// project's own AT-SPI client, as the assistant reads other applications.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "app/chat_fixture.h"
#include "app/chat_window_rig.h"
#include "app/model/workspace_rules.h"
#include "app/ui/composer.h"
#include "app/ui/metrics.h"
#include "app/ui/permission_card.h"
#include "app/ui/transcript_view.h"
#include "app/ui/workspace_view.h"
#include "platform/atspi/atspi_accessibility.h"
#include "qt_test_app.h"
#include "reference_image.h"
#include "support/accessibility_fixture.h"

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
    rig.window->move(40, 40);
    rig.show();
    rig.window->raise();
    rig.window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return rig.window->isVisible() && rig.window->windowHandle()->isExposed(); }, 10s));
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
    rig.model->enqueueAssistantText("On it. I'll open the calendar and add the event.", rig.loop.clock().now(), false,
                                    false);
    rig.loop.advance(2s);
    rig.model->appendMessage(message(ChatRole::action, "Opened the calendar.",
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

// Replies of every shape, typed by the typewriter as the user sees them: each row's text, as the
// accessibility interface places it on screen, holds the whole text as the row's font lays it out,
// and lies inside the transcript's visible area.
TEST_F(ChatWindowDesktopTest, TypedRepliesAreShownWhole) {
  ChatWindowRig rig;
  present(rig);
  rig.window->workspace()->finishIntro();
  TranscriptView* transcript = rig.window->workspace()->transcript();
  const std::string replies[] = {
      "K",
      "Hi.",
      "Hello there.",
      "A reply of one line that is sixty characters long, no more.",
      "First line of a reply.\nSecond line after a line break.",
      "A longer answer that explains what was done, step by step, so that it needs more than one line "
      "in the transcript: the calendar was opened, the event was added for Friday at noon, and the "
      "invitation went out to everyone on the list.",
      "Done \U0001F44D\U0001F3FD \u2014 caf\u00e9, nai\u0308ve, e\u0301t\u00e9.",
      "\u05d4\u05de\u05e9\u05d9\u05de\u05d4 \u05d4\u05d5\u05e9\u05dc\u05de\u05d4.",
  };
  const double innerMax = indicatorMaxWidth(workspaceContentWidth);
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    rig.model->enqueueAssistantText(reply, rig.loop.clock().now(), false, false);
    rig.loop.advance(2s);
    pumpFor(400ms);
    MessageRow* row = transcript->row(transcript->rowCount() - 1);
    ASSERT_EQ(row->text().toStdString(), reply);

    const QString text = QString::fromStdString(reply);
    const QRectF box = QFontMetricsF(row->body()->font())
                           .boundingRect(QRectF(0, 0, innerMax, 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    const std::optional<QRect> shown = extentsThroughAtspi(reply);
    ASSERT_TRUE(shown.has_value()) << "not found through the accessibility interface";
    EXPECT_GE(shown->width(), qFloor(box.width())) << "text " << box.width() << " wide";
    EXPECT_GE(shown->height(), qFloor(box.height())) << "text " << box.height() << " high";
    EXPECT_LE(shown->width(), qCeil(innerMax) + 1);
    const QRect viewport(transcript->viewport()->mapToGlobal(QPoint(0, 0)), transcript->viewport()->size());
    EXPECT_TRUE(viewport.contains(*shown)) << "row at " << shown->x() << "," << shown->y() << " " << shown->width()
                                           << "x" << shown->height() << " outside the viewport";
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
    ASSERT_TRUE(pumpUntil([&] { return button->isPresented(); }, 10s));
    pumpFor(300ms);
    PermissionHelpPopover* popover = button->popover();
    const QRect frame = popover->frameGeometry();
    const QRect screen = popover->screen()->geometry();
    EXPECT_TRUE(screen.contains(frame));
    const QFont stepFont = designFont(13);
    for (QLabel* step : popover->findChildren<QLabel*>()) {
      if (!step->wordWrap() || step->text().startsWith(QStringLiteral("How to enable"))) continue;
      const QString text = step->text();
      SCOPED_TRACE(text.toStdString());
      const std::optional<QRect> shown = QRect(step->mapToGlobal(QPoint(0, 0)), step->size());
      const QRectF box = QFontMetricsF(stepFont).boundingRect(QRectF(0, 0, shown->width(), 1e6),
                                                              Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
      EXPECT_GE(shown->height(), qFloor(box.height())) << "text " << box.height() << " high";
      EXPECT_TRUE(frame.contains(*shown)) << "step at " << shown->x() << "," << shown->y() << " " << shown->width()
                                          << "x" << shown->height() << " outside the popover";
    }
    popover->close();
    pumpFor(100ms);
  }
}

}  // namespace
}  // namespace kestrune::ui
