// Quitting the whole window over a fake desktop and the fake backend (scripts/desktop-session).
// SIGTERM while a run types, through the program's own signal handling: the run has ended before
// the toolkit's quit begins and before any surface (the window, the glow, the Stop control) leaves
// the screen, and no input comes once the first of them has gone. A quit early in the start: no
// job of the launch starts once it has begun.
//
// A program of its own: it sets the process's signal handlers, points the process's backend
// settings, read once from the environment, at its fake backend, and keeps the program's stored
// defaults in a directory of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/desktop_platform.h"
#include "app/model/chat_model.h"
#include "app/model/launch_permission_chain.h"
#include "app/model/worker_service.h"
#include "app/qt_test_app.h"
#include "app/stop_signals.h"
#include "app/ui/stop_window.h"
#include "app/ui/vignette.h"
#include "foundation/json.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_user_defaults.h"
#include "platform/fake/fake_workspace.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_desktop.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kApiKey = "pk-quit";

// The decision answer as the backend streams it: one tool call with these arguments, then the end.
ScriptedAnswer streamedDecision(const std::string& arguments) {
  return ScriptedAnswer::events({
      R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"name":"submit_decision","arguments":)" +
          json::write(json::Value(arguments)) + "}}]}}]}",
      R"({"choices":[{"finish_reason":"tool_calls","delta":{}}],"usage":null})",
      "[DONE]",
  });
}

// The threads that sent input and have not ended: each is marked on its first input, and the
// mark goes with the thread's own storage, before a join of the thread returns.
struct InputThreads {
  std::mutex mutex;
  int running = 0;
};

class ThreadMark {
 public:
  explicit ThreadMark(std::shared_ptr<InputThreads> threads) : threads_(std::move(threads)) {
    std::lock_guard lock(threads_->mutex);
    ++threads_->running;
  }
  ~ThreadMark() {
    std::lock_guard lock(threads_->mutex);
    --threads_->running;
  }
  ThreadMark(const ThreadMark&) = delete;
  ThreadMark& operator=(const ThreadMark&) = delete;
  const InputThreads* threads() const { return threads_.get(); }

 private:
  std::shared_ptr<InputThreads> threads_;
};

thread_local std::optional<ThreadMark> t_inputMark;

// Sees every input the run sends before it is posted, on the sending thread: marks the thread and
// holds the input a little, so that the run is nearly always in the middle of sending one.
class InputProbe {
 public:
  static constexpr std::chrono::milliseconds kHold{20};

  void install(platform::FakeInput& input) {
    input.setRefusal([this](const platform::InputEvent& event) {
      if (!t_inputMark || t_inputMark->threads() != threads_.get()) t_inputMark.emplace(threads_);
      std::this_thread::sleep_for(kHold);
      if (event.kind == platform::InputEvent::Kind::key || event.kind == platform::InputEvent::Kind::unicodeScalar) {
        typed_.fetch_add(1);
      }
      posted_.fetch_add(1);
      return false;
    });
  }

  int typed() const { return typed_.load(); }
  int posted() const { return posted_.load(); }
  int threadsRunning() const {
    std::lock_guard lock(threads_->mutex);
    return threads_->running;
  }

 private:
  std::shared_ptr<InputThreads> threads_ = std::make_shared<InputThreads>();
  std::atomic<int> typed_{0};
  std::atomic<int> posted_{0};
};

// From the signal on: at the toolkit's quit and whenever the window, the glow or the Stop control
// hides, every thread that sent input must have ended; and no input may follow the first hide.
class QuitWatch final : public QObject {
 public:
  QuitWatch(const InputProbe& probe, QWidget* mainWindow) : probe_(probe), mainWindow_(mainWindow) {
    qApp->installEventFilter(this);
  }
  ~QuitWatch() override { qApp->removeEventFilter(this); }

  void arm() { armed_ = true; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!armed_) return false;
    if (event->type() == QEvent::Quit && watched == qApp) {
      sawQuit_ = true;
      checkpoint("the toolkit's quit");
    } else if (event->type() == QEvent::Hide && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (!widget->isWindow()) return false;
      const char* surface = widget == mainWindow_                          ? "the window"
                            : dynamic_cast<ui::VignetteView*>(widget) != nullptr ? "the glow"
                            : dynamic_cast<ui::StopWindow*>(widget) != nullptr   ? "the Stop control"
                                                                                 : nullptr;
      if (surface == nullptr) return false;
      hidden_.emplace_back(surface);
      if (!postedAtFirstHide_) postedAtFirstHide_ = probe_.posted();
      checkpoint(std::string(surface) + " hiding");
    }
    return false;
  }

  bool sawQuit() const { return sawQuit_; }
  bool saw(const std::string& surface) const {
    return std::find(hidden_.begin(), hidden_.end(), surface) != hidden_.end();
  }
  const std::vector<std::string>& faults() const { return faults_; }
  // Inputs posted after the first surface hid.
  int postedAfterFirstHide() const { return postedAtFirstHide_ ? probe_.posted() - *postedAtFirstHide_ : 0; }
  std::string hidden() const {
    std::string list;
    for (const std::string& surface : hidden_) list += (list.empty() ? "" : ", ") + surface;
    return list;
  }

 private:
  void checkpoint(const std::string& moment) {
    if (const int running = probe_.threadsRunning(); running > 0) {
      faults_.push_back(std::to_string(running) + " thread(s) that sent input still ran at " + moment);
    }
  }

  const InputProbe& probe_;
  QWidget* mainWindow_;
  bool armed_ = false;
  bool sawQuit_ = false;
  std::vector<std::string> hidden_;
  std::optional<int> postedAtFirstHide_;
  std::vector<std::string> faults_;
};

// The program's stored defaults in a directory of the test's own (XDG_CONFIG_HOME), removed at the
// end.
class PrivateConfigHome {
 public:
  PrivateConfigHome() {
    char path[] = "/tmp/kestrune-quit-XXXXXX";
    if (::mkdtemp(path) == nullptr) throw std::runtime_error("no temporary directory");
    path_ = path;
    ::setenv("XDG_CONFIG_HOME", path, 1);
  }
  ~PrivateConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateConfigHome(const PrivateConfigHome&) = delete;
  PrivateConfigHome& operator=(const PrivateConfigHome&) = delete;

 private:
  std::string path_;
};

// What the tests of this program share, set up on first use, before anything reads it: the
// stored defaults, and the backend (sign-in, gateway and update feed) on the fake backend.
struct ProgramEnvironment {
  ProgramEnvironment() {
    backend.start();
    backend.setPublishableKey(kApiKey);
    ::setenv("KESTRUNE_BACKEND_URL", backend.baseURL().c_str(), 1);
    ::setenv("KESTRUNE_API_KEY", kApiKey, 1);
    ::setenv("KESTRUNE_APPCAST_URL", (backend.baseURL() + "/appcast.xml").c_str(), 1);
  }
  PrivateConfigHome configHome;
  FakeBackend backend;
};

ProgramEnvironment& programEnvironment() {
  static ProgramEnvironment environment;
  return environment;
}

// Runs the event loop until `span` has passed: a timer due earlier has run by then.
void pumpPast(std::chrono::milliseconds span) {
  bool past = false;
  QTimer::singleShot(span, Qt::PreciseTimer, qApp, [&past] { past = true; });
  ASSERT_TRUE(pumpUntil([&past] { return past; }, span + 120s));
}

// Returns once every job given to the long-running lane before has ended: its two workers take
// jobs in the order given, so once two jobs given now run side by side, none before them is left.
void waitForLongRunningJobs(WorkerService& work) {
  auto sideBySide = std::make_shared<std::latch>(2);
  std::vector<std::future<void>> done;
  for (int i = 0; i < 2; ++i) {
    done.push_back(
        work.submit(WorkLane::longRunning, [sideBySide](std::stop_token) { sideBySide->arrive_and_wait(); }));
  }
  for (std::future<void>& job : done) job.wait();
}

std::vector<std::string> shownWindows() {
  std::vector<std::string> shown;
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) {
      shown.push_back(std::string(widget->metaObject()->className()) + " " + widget->windowTitle().toStdString());
    }
  }
  return shown;
}

std::string transcriptOf(const ChatModel& model) {
  std::string text;
  for (const ChatMessage& message : model.messages()) text += "\n  " + message.text.substr(0, 200);
  return text;
}

TEST(QuitOnSignal, TheRunEndsBeforeTheToolkitQuitsAndBeforeAnySurfaceGoes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";

  FakeBackend& backend = programEnvironment().backend;
  backend.enqueueRoute(
      2, ScriptedAnswer::text(200, R"({"mode":"command","response":"Typing.","command_text":"Type a lot"})"));
  // 2,000 letters, each input held by the probe: the quit always comes in the middle of the typing.
  backend.enqueueRoute(1, streamedDecision(R"({"actionType":"typeText","parameters":{"text":")" +
                                           std::string(2000, 'a') +
                                           R"(","app":"Text Editor"},"thought":"type a lot"})"));
  backend.enqueueRoute(3, ScriptedAnswer::text(200, R"({"summary":"The user asked for typing."})"));
  backend.setRepeatLast(3, true);
  backend.enqueueRoute(4, ScriptedAnswer::text(200, R"({"memory":"Typed."})"));
  backend.setRepeatLast(4, true);

  QApplication& app = qtApp(/*offscreen=*/false);
  FakeUserDefaults defaults;
  AppRuntime runtime;
  StopSignals stopSignals;  // as the program sets it up, right after the toolkit

  auto platform = fakeDesktop(std::make_unique<platform::FakeAccessibility>(), defaults);
  InputProbe probe;
  probe.install(static_cast<platform::FakeInput&>(*platform->input));
  auto& workspace = static_cast<platform::FakeWorkspace&>(*platform->workspace);
  workspace.setRunning({{.pid = 12, .localizedName = "Text Editor", .bundleIdentifier = "org.gnome.TextEditor"}});
  workspace.setFrontmostPid(12);
  static_cast<platform::FakeScreenCapture&>(*platform->capture)
      .setImage({.width = 64,
                 .height = 40,
                 .stride = 64 * 4,
                 .pixels = std::vector<uint8_t>(64 * 40 * 4, 0x80),
                 .displayBounds = {0, 0, 1280, 800}});
  auto desktop = std::make_unique<DesktopPlatform>(std::move(platform));
  desktop->readInitialPermissions(*runtime.work);

  {
    Application application(app, runtime, std::move(desktop));
    stopSignals.setAction(application.window(), [&application] { application.quit(); });
    application.start();
    ChatModel& model = application.chatModel();
    const auto granted = [&model] {
      return model.permissionStatus().screenRecordingGranted && model.permissionStatus().accessibilityGranted;
    };
    ASSERT_TRUE(pumpUntil(granted, 60s)) << "the window never read the permissions as granted";

    model.setComposerText("Type a lot");
    model.sendMessage();
    bool began = false;
    ASSERT_TRUE(pumpUntil(
        [&] {
          began = began || model.isRunActive();
          return probe.typed() >= 5 || (began && !model.isRunActive());
        },
        120s));
    ASSERT_GE(probe.typed(), 5) << "the run did not type; the transcript:" << transcriptOf(model);

    QuitWatch watch(probe, application.window());
    watch.arm();
    ASSERT_EQ(::raise(SIGTERM), 0);
    // Only a hung quit meets this.
    QTimer hung;
    hung.setSingleShot(true);
    QObject::connect(&hung, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    hung.start(120s);
    ASSERT_EQ(QCoreApplication::exec(), 0) << "the quit never ended the event loop";
    application.endRunAndHide();  // as the program's main goes on

    EXPECT_TRUE(watch.sawQuit());
    EXPECT_TRUE(watch.saw("the glow")) << "hidden: " << watch.hidden();
    EXPECT_TRUE(watch.saw("the Stop control")) << "hidden: " << watch.hidden();
    EXPECT_EQ(watch.faults(), std::vector<std::string>{});
    EXPECT_EQ(watch.postedAfterFirstHide(), 0) << "inputs came after a surface had left the screen";
  }
  runtime.work->stop();
}

// A signal while the program is still starting ends nothing at once: it is kept until the action
// is set, and acted on from the event loop; signals after that are acted on while the action's
// context lives.
TEST(QuitOnSignal, ASignalBeforeTheActionIsSetIsKeptForIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  qtApp(/*offscreen=*/false);
  StopSignals stopSignals;
  ASSERT_EQ(::raise(SIGINT), 0);
  QCoreApplication::processEvents();  // the event loop reads the signal before anyone acts on it

  int acted = 0;
  auto context = std::make_unique<QObject>();
  stopSignals.setAction(context.get(), [&acted] { ++acted; });
  EXPECT_EQ(acted, 0) << "acted outside the event loop";
  EXPECT_TRUE(pumpUntil([&] { return acted == 1; }, 10s));

  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(pumpUntil([&] { return acted == 2; }, 10s));

  context.reset();
  ASSERT_EQ(::raise(SIGTERM), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(acted, 2) << "acted for a context that had gone";
}

// A quit early in the start (the program then handles events for up to 2 s more, while the
// accessibility bridge answers): no job of the launch starts once it has begun, neither the launch
// itself when the quit came before it (the window not yet painted) nor the permission question
// that waits for its moment after the launch; that question would show a window once every
// surface had gone.
TEST(QuitEarly, NoLaunchJobStartsOnceTheQuitHasBegun) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  programEnvironment();
  QApplication& app = qtApp(/*offscreen=*/false);
  for (const bool afterTheLaunch : {false, true}) {
    SCOPED_TRACE(afterTheLaunch ? "quit after the launch" : "quit before the launch");
    FakeUserDefaults defaults;
    AppRuntime runtime;
    auto accessibility = std::make_unique<platform::FakeAccessibility>();
    accessibility->setTrusted(false);  // so that the launch asks for it
    {
      Application application(
          app, runtime, std::make_unique<DesktopPlatform>(fakeDesktop(std::move(accessibility), defaults)));
      application.start();
      if (afterTheLaunch) pumpPast(1500ms);  // the launch comes at the first paint, or 1 s after the start
      application.quit();
      // Past the launch timer and the permission question's delay after it, with a margin.
      pumpPast(1s + launchPermissionDelay + 1s);
      waitForLongRunningJobs(*runtime.work);  // the question's job
      QCoreApplication::processEvents();      // and the question it posted
      EXPECT_EQ(shownWindows(), std::vector<std::string>{});
    }
    runtime.work->stop();
  }
}

}  // namespace
}  // namespace kestrune::testing
