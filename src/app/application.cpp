#include "app/application.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <utility>

#include "app/desktop_platform.h"
#include "app/dialogs.h"
#include "app/model/backend_chat_services.h"
#include "app/model/blocking_work.h"
#include "app/model/worker_service.h"
#include "app/model/chat_model.h"
#include "app/model/desktop_permission_checks.h"
#include "app/model/launch_permission_chain.h"
#include "app/model/orchestrator_bridge.h"
#include "app/model/permission_prompts.h"
#include "app/model/update_manager.h"
#include "app/model/updater_bridge.h"
#include "app/qt_event_loop.h"
#include "app/ui/chat_drawing.h"
#include "app/ui/caret_blink.h"
#include "app/ui/chat_window.h"
#include "app/ui/chat_window_control.h"
#include "app/ui/stop_window.h"
#include "app/ui/vignette.h"
#include "backend/backend_settings.h"
#include "backend/gateway.h"
#include "backend/http/curl_library.h"
#include "backend/http/http_client.h"
#include "backend/sign_in.h"
#include "foundation/clock.h"
#include "foundation/diagnostics.h"
#include "foundation/text.h"
#include "orchestrator/decision_loop.h"
#include "orchestrator/desktop_run_engine.h"
#include "orchestrator/first_screen_wait.h"
#include "orchestrator/orchestrator.h"
#include "platform/availability.h"

namespace kestrune {

namespace {

// The check command's title.
constexpr const char* kCheckForUpdatesTitle = "Check for Updates…";
constexpr const char* kInstallUpdateTitle = "Install Update";

// Writes one diagnostic line when the watched widget paints for the first time (the start-up
// benchmark waits for it), then has the loop run the work that waits for the window to show.
class FirstPaintWatch final : public QObject {
 public:
  FirstPaintWatch(QWidget* widget, std::function<void()> afterFirstPaint)
      : QObject(widget), afterFirstPaint_(std::move(afterFirstPaint)) {
    widget->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      diagnostic(LogChannel::u, "window first painted");
      if (afterFirstPaint_) std::exchange(afterFirstPaint_, {})();
    }
    return false;
  }

 private:
  std::function<void()> afterFirstPaint_;
};

// Closing the chat window ends the program, also while the Stop control and the activity frame
// (windows of their own) are on the screen. The run ends first, before the window leaves the
// screen (the close hides it once the filters have seen the event).
class QuitOnClose final : public QObject {
 public:
  QuitOnClose(QWidget* window, std::function<void()> quit) : QObject(window), quit_(std::move(quit)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) quit_();
    return false;
  }

 private:
  std::function<void()> quit_;
};

// The surfaces as the window logic drives them, until the quit has begun: from then on nothing
// shows them again (the run's last state changes, taken in while the quit lets the accessibility
// bridge answer, would bring the Stop control, the glow or the window back).
class QuitGatedStop final : public StopControlSurface {
 public:
  QuitGatedStop(StopControlSurface& inner, const bool& quitting) : inner_(inner), quitting_(quitting) {}
  void present(std::function<void()> onStop) override {
    if (!quitting_) inner_.present(std::move(onStop));
  }
  void remove() override { inner_.remove(); }
  bool isPresented() const override { return inner_.isPresented(); }

 private:
  StopControlSurface& inner_;
  const bool& quitting_;
};

class QuitGatedVignette final : public VignetteSurface {
 public:
  QuitGatedVignette(VignetteSurface& inner, const bool& quitting) : inner_(inner), quitting_(quitting) {}
  void show() override {
    if (!quitting_) inner_.show();
  }
  void hide() override { inner_.hide(); }
  bool isShown() const override { return inner_.isShown(); }

 private:
  VignetteSurface& inner_;
  const bool& quitting_;
};

class QuitGatedWindow final : public ChatWindowControl {
 public:
  QuitGatedWindow(ChatWindowControl& inner, const bool& quitting) : inner_(inner), quitting_(quitting) {}
  bool exists() const override { return inner_.exists(); }
  bool isMinimised() const override { return inner_.isMinimised(); }
  void minimise(std::function<void()> whenHidden) override { inner_.minimise(std::move(whenHidden)); }
  void restoreAndActivate() override {
    if (!quitting_) inner_.restoreAndActivate();
  }

 private:
  ChatWindowControl& inner_;
  const bool& quitting_;
};

}  // namespace

QSize chatWindowMinimumSize(QSize available, int menuBarHeight) {
  return QSize(std::min(ui::ChatWindow::kMinimumWidth, std::max(0, available.width())),
               std::min(ui::ChatWindow::kMinimumHeight, std::max(0, available.height() - menuBarHeight)));
}

std::optional<std::string> noWindowReason() {
  const std::optional<platform::Unavailable> session = platform::sessionUnavailable();
  if (!session) return std::nullopt;
  if (*session == platform::Unavailable::waylandSession) {
    return "Kestrune needs an X11 session: this is a Wayland session without an X display. Log out and choose "
           "an X11 (Xorg) session.";
  }
  return "Kestrune needs an X11 desktop session: no X display is set (DISPLAY).";
}

std::vector<std::string> startupProblems(platform::Input& input, platform::Accessibility& accessibility) {
  std::vector<std::string> problems;
  const BackendSettings& settings = BackendSettings::current();
  if (http::curlLibraryIfLoadable() == nullptr) {
    problems.push_back("Tasks cannot be sent: " + http::curlLibraryProblem() + ". Install the libcurl4 package.");
  } else if (!http::isParsableURL(settings.backendBaseURL) || !http::isAllowedURL(settings.backendBaseURL)) {
    problems.emplace_back(
        "The backend address is missing or unusable (KESTRUNE_BACKEND_URL must be an https address, or http to "
        "this computer): tasks cannot be sent.");
  } else if (text::isBlank(settings.publishableKey)) {
    problems.emplace_back("No backend API key is set (KESTRUNE_API_KEY): tasks cannot be sent.");
  }
  if (platform::waylandDesktop()) {
    problems.emplace_back(
        "This is a Wayland desktop: Kestrune can neither capture its screen nor send it input. Choose an X11 "
        "(Xorg) session.");
  }
  if (input.unavailable() == platform::Unavailable::noInputInjection) {
    problems.emplace_back(
        "The X server has no XTEST extension: Kestrune cannot click or type for you.");
  }
  if (accessibility.unavailable() == platform::Unavailable::noAccessibilityBus) {
    problems.emplace_back(
        "The desktop's accessibility bus (AT-SPI) is not running or is switched off: Kestrune cannot read other "
        "applications' windows until it is on.");
  }
  return problems;
}

// The installed icon of the desktop entry, else the logo drawn here (a build that runs from its
// build tree).
QIcon programIcon() {
  QIcon icon = QIcon::fromTheme(QStringLiteral("kestrune"));
  if (!icon.isNull()) return icon;
  for (const int size : {16, 32, 64, 128}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    ui::drawLogo(painter, QRectF(0, 0, size, size));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

AppRuntime::AppRuntime() : loop(std::make_unique<QtEventLoop>()), work(std::make_unique<WorkerService>(*loop)) {}

AppRuntime::~AppRuntime() { work->stop(); }

struct Application::AppComponents {
  QApplication& app;
  QtEventLoop& loop;
  // Every job of the window runs here; shutdown stops and joins it before anything the jobs
  // touch goes.
  WorkerService& work;

  // The platform, the first permission readings and the run engine, built while the toolkit
  // started; everything below may refer to them.
  std::unique_ptr<DesktopPlatform> desktop;
  platform::Accessibility& ax = desktop->ax;
  DesktopPermissionChecks& checks = desktop->checks;
  DesktopRunEngine& engine = desktop->engine;

  // Everything below starts empty and is built by build(), in the constructor's body: a job of
  // the workers may use any of it, so a build that fails stops the workers before anything built
  // goes. (A member initializer that threw would destroy the members built before it before
  // anything could stop the workers.)

  // The desktop's presence of a run.
  // The Stop control follows the run state the model takes in; its click stops that run.
  std::optional<ui::StopControl> stopSurface;
  std::optional<ui::VignettePresenter> vignette;

  // Permissions.
  std::optional<ui::PermissionDialogsQt> dialogs;
  std::optional<DesktopPermissionPrompts> prompts;

  // Built once, for the window's life.
  std::unique_ptr<OrchestratorBridge> bridge;

  // The model services.
  std::unique_ptr<BackendGateService> gate;
  std::unique_ptr<BackendSummaryService> summarizer;

  // Updates.
  std::optional<ui::UpdateAlertsQt> alerts;
  std::optional<ReleaseUpdater> updater;
  std::unique_ptr<AppUpdateManager> updates;

  // The window: a main window with the menu bar and the notice line above the chat window.
  std::unique_ptr<QMainWindow> mainWindow;
  std::optional<ui::ChatWindowControlX11> windowControl;
  // Once the quit has begun, no surface comes back (see QuitGatedStop) and nothing of the launch
  // starts.
  bool quitting = false;
  std::optional<QuitGatedStop> gatedStop;
  std::optional<QuitGatedVignette> gatedVignette;
  std::optional<QuitGatedWindow> gatedWindow;
  std::unique_ptr<ChatModel> model;
  // Asks for the permissions once, a moment after the launch; it waits on the model's readings.
  std::unique_ptr<LaunchPermissionChain> permissionChain;
  ui::ChatWindow* chatWindow = nullptr;
  QLabel* notice = nullptr;
  QAction* installAction = nullptr;
  AppUpdateManager::ListenerId menuListener = 0;
  // The composer's caret rests after a spell without input (an idle window stays quiet).
  std::optional<ui::CaretBlinkTimeout> caretBlink;

  bool launchStarted = false;
  bool shutDown = false;

  AppComponents(QApplication& application, AppRuntime& runtime, std::unique_ptr<DesktopPlatform> platform)
      : app(application), loop(*runtime.loop), work(*runtime.work), desktop(std::move(platform)) {
    try {
      build();
    } catch (...) {
      // A job started with the desktop (its first permission readings) or while building may
      // still be using the desktop or what was built.
      work.stop();
      throw;
    }
  }

  // The window provides a run's first screen once it has stepped aside (4 s after the start, so
  // the screen shows what the user sees, not the chat); the loop waits for it before its first
  // decision rather than capturing the chat window itself, for a bounded time.
  Orchestrator::RunBody windowFirstScreenThen(Orchestrator::RunBody loopBody) {
    return afterFirstScreen(engine.session, firstScreenWaitLimit, std::move(loopBody));
  }

  void build() {
    const auto compositing = [&readings = desktop->readings] { return readings.compositingManagerRunning(); };
    stopSurface.emplace(compositing);
    vignette.emplace(compositing);
    dialogs.emplace();
    prompts.emplace(DesktopPermissionPrompts::Dependencies{checks, loop, *dialogs, work.blocking(WorkLane::readings)});
    bridge = std::make_unique<OrchestratorBridge>(Orchestrator::Dependencies{
        .executor = engine.executor,
        .screenshotSession = engine.session,
        .accessibilityTrust = ax,
        .permissionPrompts = &*prompts,
        .runBody = windowFirstScreenThen(decisionLoopBody(engine.loopServices)),
    });
    gate = std::make_unique<BackendGateService>(engine.gateway, work.blocking(WorkLane::requests));
    summarizer = std::make_unique<BackendSummaryService>(engine.gateway, work.blocking(WorkLane::requests));
    alerts.emplace();
    updater.emplace();
    updates = std::make_unique<AppUpdateManager>(
        AppUpdateManager::standardServices(*alerts, work.blocking(WorkLane::requests), *updater));
    mainWindow = std::make_unique<QMainWindow>();
    windowControl.emplace(mainWindow.get());
    gatedStop.emplace(*stopSurface, quitting);
    gatedVignette.emplace(*vignette, quitting);
    gatedWindow.emplace(*windowControl, quitting);
    caretBlink.emplace(nullptr);

    // The executor's prompts are the window's from here on.
    desktop->prompts.forwardTo(&*prompts);
    ChatPresenceServices presence;
    presence.window = &*gatedWindow;
    presence.vignette = &*gatedVignette;
    presence.checks = &checks;
    presence.prompts = &*prompts;
    presence.dialogs = &*dialogs;
    presence.work = &work.blocking(WorkLane::readings);
    presence.captureWork = &work.blocking(WorkLane::longRunning);
    presence.stop = &*gatedStop;
    // The first rendering shows the permissions as they are; a reading that takes unusually long
    // is not waited for (both count as missing until the window's own readings arrive).
    PermissionStatus permissions;
    if (desktop->initialPermissions.valid() &&
        desktop->initialPermissions.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready) {
      try {
        permissions = desktop->initialPermissions.get();
      } catch (const std::exception&) {
        // A reading that never came counts as missing, as a late one does.
      }
    }
    model = std::make_unique<ChatModel>(
        ChatModelServices{loop, Clock::system(), *gate, *summarizer, *bridge, directDiagnostics(), presence},
        ChatTexts::defaultState(), std::string(), permissions);
    permissionChain = std::make_unique<LaunchPermissionChain>(LaunchPermissionChain::Services{
        loop, *model, *prompts, work.blocking(WorkLane::longRunning),
        [&capture = engine.capture](std::stop_token stop) { (void)capture.captureMainDisplay(stop); }});

    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    notice = new QLabel;
    notice->setObjectName(QStringLiteral("startupNotice"));
    notice->setWordWrap(true);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice->setContentsMargins(16, 8, 16, 8);
    notice->setStyleSheet(QStringLiteral("background: rgb(254, 242, 242); color: rgb(153, 27, 27);"));
    notice->hide();
    column->addWidget(notice);
    chatWindow = new ui::ChatWindow(*model, *updates);
    // What can wait waits until the window has painted once (a task posted before that runs
    // ahead of the window's first paint): looking the icon up in the icon themes takes several
    // milliseconds, and the launch tasks load libcurl and more, which would hold the toolkit's
    // own loading of libraries up.
    new FirstPaintWatch(chatWindow, [this] { loop.post([this] { afterFirstPaint(); }); });
    column->addWidget(chatWindow, 1);
    mainWindow->setCentralWidget(central);
    mainWindow->setWindowTitle(QStringLiteral("Kestrune"));

    new QuitOnClose(mainWindow.get(), [this] { quit(); });
    buildMenu();
    fitToScreen();
    // The chat window reacts to the application becoming active itself.
  }

  void buildMenu() {
    QMenu* menu = mainWindow->menuBar()->addMenu(QStringLiteral("Kestrune"));
    QAction* check = menu->addAction(QString::fromUtf8(kCheckForUpdatesTitle));
    QObject::connect(check, &QAction::triggered, mainWindow.get(),
                     [this] { checkForUpdatesCommand(*updater, *updates); });
    installAction = menu->addAction(QString::fromUtf8(kInstallUpdateTitle));
    QObject::connect(installAction, &QAction::triggered, mainWindow.get(), [this] { installUpdateCommand(*updates); });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, mainWindow.get(), [this] { mainWindow->close(); });
    // The chat window follows the manager itself; the menu follows it too.
    menuListener = updates->addOnChange([this] { refreshMenu(); });
    refreshMenu();
  }

  void refreshMenu() { installAction->setVisible(isInstallUpdateCommandShown(*updates)); }

  void fitToScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
    const int menuHeight = mainWindow->menuBar()->sizeHint().height();
    const QSize chat = chatWindowMinimumSize(area.size(), menuHeight);
    chatWindow->setMinimumSize(chat);
    mainWindow->resize(chat.width(), chat.height() + menuHeight);
    mainWindow->move(area.x() + (area.width() - mainWindow->width()) / 2,
                     area.y() + (area.height() - mainWindow->height()) / 2);
  }

  void showNotices(const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    std::string text;
    for (const std::string& line : problems) {
      if (!text.empty()) text += "\n";
      text += line;
    }
    notice->setText(QString::fromStdString(text));
    notice->setAccessibleName(notice->text());
    notice->show();
  }

  // Nothing of the launch starts once the quit has begun: the surfaces have gone, and the quit
  // may still handle events for a while (the accessibility bridge's answers).
  void afterFirstPaint() {
    if (quitting) return;
    mainWindow->setWindowIcon(programIcon());
    startLaunchTasks();
  }

  void startLaunchTasks() {
    if (launchStarted || quitting) return;
    launchStarted = true;
    // What keeps the program from working fully, read off the GUI thread and shown in the window.
    work.run(WorkLane::readings, [this](std::stop_token) -> std::function<void()> {
      std::vector<std::string> problems = startupProblems(*desktop->desktop->input, ax);
      return [this, problems = std::move(problems)] {
        if (!shutDown) showNotices(problems);
      };
    });
    permissionChain->start();
    // Sign-in, then the once-per-launch update check.
    work.run(WorkLane::requests, [this](std::stop_token stop) -> std::function<void()> {
      std::optional<std::string> signInLine = AnonymousSignIn::shared().bootstrap(stop);
      return [this, signInLine = std::move(signInLine)] {
        if (signInLine) diagnostic(LogChannel::s, *signInLine);
        if (!quitting) updates->checkOnceThisLaunch();
      };
    });
  }

  // Waits up to the bound for the run thread to end (the bridge stops the run and joins it on
  // the shutdown worker); past the bound the process cannot end in order, so it ends at once.
  void joinRunWithinBound() {
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> done = joined->get_future();
    work.start(WorkLane::shutdown, [this, joined](std::stop_token) {
      try {
        bridge->shutdown();
      } catch (...) {
        // Ends below as if joined: nothing else is left to do with the run.
      }
      joined->set_value();
    });
    if (done.wait_for(stoppedRunEndLimit) == std::future_status::ready) return;
    const std::string line = "shutdown: the run thread did not end within " +
                             std::to_string(stoppedRunEndLimit.count()) +
                             " ms of the quit; the process exits without it";
    diagnostic(LogChannel::u, line);
    std::fprintf(stderr, "kestrune: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }

  // The first part of quitting: the run is asked to stop and its thread joined within the bound,
  // then every surface leaves the screen. The surfaces go after the run has ended, so the glow
  // and the Stop control never leave while it still sends input.
  void endRunAndHide() noexcept {
    if (quitting) return;
    quitting = true;
    try {
      bridge->stopRun();
      joinRunWithinBound();
    } catch (const std::exception& e) {
      diagnostic(LogChannel::u, std::string("shutdown: ") + e.what());
    } catch (...) {
      diagnostic(LogChannel::u, "shutdown: an unknown failure");
    }
    try {
      if (mainWindow) mainWindow->hide();
      vignette->hide();
      stopSurface->remove();
    } catch (...) {
      diagnostic(LogChannel::u, "shutdown: a surface did not leave the screen");
    }
    // The launch's permission questions still waiting for their moment go with the chain: one
    // would show a window now.
    permissionChain.reset();
  }

  // The run ends and the surfaces go first; the toolkit's quit, which closes every window that
  // is still shown in no fixed order, comes only then, from the event loop.
  void quit() noexcept {
    endRunAndHide();
    QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
  }

  void shutdown() noexcept {
    if (shutDown) return;
    shutDown = true;
    endRunAndHide();
    try {
      // Every other job of the window: the launch tasks (they may still call the prompts and the
      // capture), the sign-in, readings and requests.
      work.stop();
      engine.session.reset();
      desktop->prompts.forwardTo(nullptr);
      // The window logic; completions not yet run are dropped.
      updates->removeOnChange(menuListener);
      mainWindow.reset();  // the chat window with it
      permissionChain.reset();
      model.reset();
      gate.reset();
      summarizer.reset();
      updates.reset();
      bridge.reset();
    } catch (const std::exception& e) {
      diagnostic(LogChannel::u, std::string("shutdown: ") + e.what());
    } catch (...) {
      diagnostic(LogChannel::u, "shutdown: an unknown failure");
    }
  }

  ~AppComponents() { shutdown(); }
};

Application::Application(QApplication& app, AppRuntime& runtime, std::unique_ptr<DesktopPlatform> desktop)
    : components_(std::make_unique<AppComponents>(app, runtime, std::move(desktop))) {}

Application::~Application() { components_->shutdown(); }

void Application::endRunAndHide() { components_->endRunAndHide(); }

void Application::quit() { components_->quit(); }

void Application::start() {
  components_->mainWindow->show();
  // The launch tasks start once the window has painted; a window that is not painted soon (one
  // mapped minimised, say) does not hold them back longer than this.
  QTimer::singleShot(std::chrono::seconds(1), components_->mainWindow.get(),
                     [components = components_.get()] { components->startLaunchTasks(); });
}

QWidget* Application::window() const { return components_->mainWindow.get(); }

ChatModel& Application::chatModel() const { return *components_->model; }

}  // namespace kestrune
