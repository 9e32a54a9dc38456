// The chat window on the virtual desktop (scripts/desktop-session): screenshots of four states
// compared with references under tests/app/reference/, and the transcript read back through the
// project's own AT-SPI client, as the assistant reads other applications.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "app/chat_fixture.h"
#include "app/chat_window_rig.h"
#include "app/ui/composer.h"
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
    ASSERT_TRUE(pumpUntil([&] { return rig.window->isVisible() && rig.window->windowHandle()->isExposed(); }, 5s));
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
    rig.model->appendMessage(
        message(ChatRole::assistant, "On it. I'll open the calendar and add the event."));
    rig.model->appendMessage(message(ChatRole::action, "Opened the calendar.",
                                     std::string("Launching Calendar"), std::string("launchApp")));
  }
};

TEST_F(ChatWindowDesktopTest, IntroDone) {
  ChatWindowRig rig;
  present(rig);
  ASSERT_TRUE(pumpUntil([&] { return rig.window->workspace()->intro().isIntroComplete(); }, 5s));
  kestrune::testing::expectLikeReference(screenshot(rig), QStringLiteral("chat_intro_done"));
}

TEST_F(ChatWindowDesktopTest, PermissionsMissing) {
  ChatWindowRig rig(false, false);
  present(rig);
  kestrune::testing::expectLikeReference(screenshot(rig), QStringLiteral("chat_permissions_missing"));
}

TEST_F(ChatWindowDesktopTest, ConversationExecuting) {
  ChatWindowRig rig;
  present(rig);
  rig.window->workspace()->finishIntro();
  conversation(rig);
  rig.publish(runState(RunPhase::executing));
  kestrune::testing::expectLikeReference(screenshot(rig), QStringLiteral("chat_executing"));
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

}  // namespace
}  // namespace kestrune::ui
