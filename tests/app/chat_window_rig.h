#pragma once

// A chat window over a chat model on the virtual clock with fake services, and an update
// manager whose feed answers from memory. Widgets live on Qt's loop; the model's timers move
// only when the test advances the virtual clock.

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chat_fakes.h"
#include "app/dialogs.h"
#include "app/model/chat_model.h"
#include "app/model/permission_prompts.h"
#include "app/model/update_manager.h"
#include "app/model/updater_bridge.h"
#include "app/ui/chat_window.h"
#include "app/ui/chat_window_control.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/fake_http_client.h"

namespace kestrune::testing {
// The rig's own helpers, apart from the fakes of the model tests that share a test program.
namespace window_rig {

class WindowPermissionChecks final : public PermissionChecks {
 public:
  bool isAccessibilityTrusted() override { return accessibility.load(); }
  bool enableAccessibility() override { return accessibility.load(); }
  ScreenCaptureAccess screenCaptureAccess() override {
    return screen.load() ? ScreenCaptureAccess::granted : ScreenCaptureAccess::unavailable;
  }
  bool terminalEmulatorFound() override { return true; }
  std::atomic<bool> accessibility{true};
  std::atomic<bool> screen{true};
};

// Runs each job at once and posts its completion to the loop.
class InlineWork final : public BlockingWork {
 public:
  explicit InlineWork(EventLoop& loop) : loop_(loop) {}
  void run(Job job) override {
    if (auto done = job(std::stop_token{})) loop_.post(std::move(done));
  }

 private:
  EventLoop& loop_;
};

class RecordedAlerts final : public UpdateAlerts {
 public:
  void showAlert(const std::string& title, const std::string& message) override { shown.emplace_back(title, message); }
  std::vector<std::pair<std::string, std::string>> shown;
};

class UnconfiguredUpdater final : public UpdaterBridge {
 public:
  bool isConfigured() const override { return false; }
  void checkForUpdates() override {}
};

// Where the rig's chat window lives: a top-level window of its own (screenshots, layout), or
// placed as the program places it, inside a top-level frame that the window control moves, with
// the program's own permission dialogs and prompts over the rig's readings.
enum class RigWindow { bare, program };

struct ChatWindowRig {
  VirtualEventLoop loop;
  FakeGateService gate{loop};
  FakeSummaryService summarizer{loop};
  FakeOrchestrator orchestrator;
  WindowPermissionChecks checks;
  InlineWork work{loop};
  FakeHttpClient http;
  FakeUserDefaults defaults;
  RecordedAlerts alerts;
  FakeClock updateClock;
  UnconfiguredUpdater updater;
  AppUpdateManager updates{AppUpdateManager::Services{http, defaults, alerts, work, updateClock,
                                                      updater, "https://updates.example/downloads/appcast.xml",
                                                      InstalledVersion{"1.2", "120"}}};
  // Only with RigWindow::program.
  std::unique_ptr<QWidget> frame;
  std::unique_ptr<ui::ChatWindowControlX11> windowControl;
  ui::PermissionDialogsQt dialogs;
  DesktopPermissionPrompts prompts{{checks, loop, dialogs, work, [] { return false; }}};
  std::unique_ptr<ChatModel> model;
  std::unique_ptr<ui::ChatWindow> window;

  explicit ChatWindowRig(bool accessibility = true, bool screen = true, RigWindow placement = RigWindow::bare) {
    checks.accessibility = accessibility;
    checks.screen = screen;
    ChatPresenceServices presence;
    presence.checks = &checks;
    presence.work = &work;
    if (placement == RigWindow::program) {
      frame = std::make_unique<QWidget>();
      frame->setWindowTitle(QStringLiteral("Kestrune"));
      windowControl = std::make_unique<ui::ChatWindowControlX11>(frame.get());
      presence.window = windowControl.get();
      presence.prompts = &prompts;
      presence.dialogs = &dialogs;
    }
    model = std::make_unique<ChatModel>(ChatModelServices{loop, loop.clock(), gate, summarizer, orchestrator,
                                                          directDiagnostics(), presence},
                                        ChatTexts::defaultState(), std::string(),
                                        PermissionStatus{screen, accessibility});
    window = std::make_unique<ui::ChatWindow>(*model, updates);
    window->resize(ui::ChatWindow::kMinimumWidth, ui::ChatWindow::kMinimumHeight);
    if (frame) {
      auto* column = new QVBoxLayout(frame.get());
      column->setContentsMargins(0, 0, 0, 0);
      column->addWidget(window.get());
    }
  }

  ~ChatWindowRig() {
    window.reset();
    model.reset();
  }

  // The window the window manager manages.
  QWidget* topLevel() const { return frame ? frame.get() : window.get(); }

  // Shows the window and takes in the first permission readings.
  void show() {
    topLevel()->show();
    loop.runPending();
  }

  // A feed with a newer version; its title becomes the notes (empty: no notes).
  void offerUpdate(const std::string& notes = "Faster runs and a calmer window.") {
    const std::string feed =
        "<rss><channel><item>" + (notes.empty() ? std::string() : "<title>" + notes + "</title>") +
        "<sparkle:version>130</sparkle:version><sparkle:shortVersionString>1.3</sparkle:shortVersionString>"
        "<enclosure url=\"https://updates.example/k-1.3.tar.gz\"/></item></channel></rss>";
    http.setHandler([feed](const http::Request&) { return http::Response{200, feed}; });
    updates.checkForUpdates(false);
    loop.runPending();
  }

  // Publishes a run snapshot and lets the model take it in.
  void publish(PublishedRunState state) {
    orchestrator.publish(std::move(state));
    loop.runPending();
  }

  // Types text into a widget as key presses.
  static void type(QWidget* target, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(target, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(target, &release);
    }
  }
  static void pressReturn(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(target, &press);
  }
};

}  // namespace window_rig

using window_rig::ChatWindowRig;
using window_rig::RigWindow;

}  // namespace kestrune::testing
