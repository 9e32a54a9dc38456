// The desktop-presence widgets on the virtual desktop (scripts/desktop-session): the Stop
// control never takes the keyboard focus and stops on a click, the activity frame lets clicks
// through and covers no screen, one frame per screen, with and without a compositing manager,
// and the chat window's minimise and restore round trip under openbox. Screenshots of each are
// compared with references under tests/app/reference/ (KESTRUNE_WRITE_REFERENCES=1 rewrites
// them).

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "app/ui/chat_window_control.h"
#include "app/ui/input_preview_overlay.h"
#include "app/ui/stop_window.h"
#include "app/ui/vignette.h"
#include "platform/desktop.h"
#include "platform/x11/x11_input.h"
#include "qt_test_app.h"
#include "reference_image.h"
#include "support/accessibility_fixture.h"
#include "support/fixture_app.h"
#include "support/managed_window_fixture.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::FixtureApp;
using kestrune::testing::pumpFor;
using kestrune::testing::expectLikeReference;
using kestrune::testing::pumpUntil;

// Screenshot pixels are compared against this exact colour, so only pixels the backdrop itself
// painted count as backdrop.
const QColor kBackdrop(128, 128, 128);

// A window-manager-free grey window over the whole screen, so that screenshots have a known
// ground and clicks on it are counted.
class Backdrop : public QWidget {
 public:
  // Bypassing the window manager keeps the given geometry and leaves the window without a frame.
  // It is shown without activation so it takes no focus, and lower puts it beneath the windows
  // under test.
  explicit Backdrop(const QRect& area)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette palette;
    palette.setColor(QPalette::Window, kBackdrop);
    setPalette(palette);
    setAutoFillBackground(true);
    setGeometry(area);
    show();
    lower();
  }
  int presses = 0;
  QPoint lastPress;

 protected:
  // Keeps the press count and the last press in global coordinates, so a test can check that a
  // click passed through to this exact point.
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    lastPress = event->globalPosition().toPoint();
  }
};

class PresenceDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the test is skipped, not failed.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
    kestrune::testing::qtApp(false);
    input_ = platform::createX11Input();
    source_ = input_->createEventSource();
    // Every click and keystroke below goes through this event source, so the test cannot go on
    // without it.
    ASSERT_NE(source_, nullptr) << "no XTest";
  }

  void TearDown() override {
    // Only a compositor started by startCompositor is stopped and reaped. The default -1 skips
    // this.
    if (compositor_ > 0) {
      kill(compositor_, SIGTERM);
      waitpid(compositor_, nullptr, 0);
    }
    // output_ is set only by splitIntoTwoMonitors. The two monitors are deleted and the output
    // made primary again, so that later tests see a single screen.
    if (!output_.empty()) {
      for (const char* name : {"KestruneLeft", "KestruneRight"})
        kestrune::testing::runCommand(std::string("xrandr --delmonitor ") + name);
      kestrune::testing::runCommand("xrandr --output " + output_ + " --primary");
      pumpUntil([] { return QGuiApplication::screens().size() == 1; }, 3s);
    }
    pumpFor(100ms);
  }

  // The pointer is moved first, then pressed and released at the same point. Each step must
  // succeed.
  void click(QPoint at) {
    const platform::Point p{static_cast<double>(at.x()), static_cast<double>(at.y())};
    ASSERT_TRUE(source_->warpPointer(p));
    ASSERT_TRUE(source_->postMouseButton(platform::MouseButton::left, true, p, 1));
    ASSERT_TRUE(source_->postMouseButton(platform::MouseButton::left, false, p, 1));
  }

  void startCompositor() {
    compositor_ = fork();
    // In the child, exec replaces the process. If it fails, _exit(127) ends the child without
    // running the test's destructors.
    if (compositor_ == 0) {
      execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(compositor_, 0);
    // Waits until the application's own reading sees the compositor, not merely until the process
    // exists.
    ASSERT_TRUE(pumpUntil([this] { return compositing(); }, 10s)) << "xcompmgr did not start";
  }

  void splitIntoTwoMonitors() {
    const std::string query = kestrune::testing::commandOutput("xrandr --query");
    std::smatch m;
    // Takes the first output that xrandr lists as connected.
    ASSERT_TRUE(std::regex_search(query, m, std::regex(R"((?:^|\n)(\S+) connected)"))) << query;
    output_ = m[1].str();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // For a 1920 px wide screen, half is 960: the left monitor covers x 0 to 959 on the output,
    // and the right one starts at 960 with no output of its own. The /300 and /200 parts are
    // physical sizes in millimetres.
    const int half = screen.width() / 2;
    ASSERT_TRUE(kestrune::testing::runCommand("xrandr --setmonitor KestruneLeft " + std::to_string(half) + "/300x" +
                                              std::to_string(screen.height()) + "/200+0+0 " + output_));
    ASSERT_TRUE(kestrune::testing::runCommand("xrandr --setmonitor KestruneRight " + std::to_string(half) + "/300x" +
                                              std::to_string(screen.height()) + "/200+" + std::to_string(half) + "+0 none"));
  }

  // Grabbing window 0, the root window, takes in every window over the area. RGB32 makes the
  // colour comparisons ignore alpha.
  static QImage screenshot(const QRect& area) {
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // The share of pixels of the area that show the grey backdrop.
  static double backdropShare(const QImage& image) {
    // Only exact matches count, so blended pixels at the edge of a stroke are not taken for
    // backdrop.
    int grey = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, y)) == kBackdrop) ++grey;
    return static_cast<double>(grey) / (image.width() * image.height());
  }

  // Whether a compositing manager runs, as the application reads it.
  bool compositing() { return readings_->compositingManagerRunning(); }

  std::unique_ptr<platform::Input> input_;
  std::unique_ptr<platform::InputEventSource> source_;
  // Created with the fixture, before SetUp runs, so compositing() works in every test.
  std::unique_ptr<platform::DesktopReadings> readings_ = platform::createDesktopReadings();
  pid_t compositor_ = -1;
  std::string output_;
};

TEST_F(PresenceDesktopTest, StopWindowNeverTakesTheFocusAndItsClickStops) {
  FixtureApp app({kestrune::testing::inputGtkFixturePath()});
  ASSERT_TRUE(app.started());
  const auto boxes = app.waitUntilReady(10s);
  ASSERT_TRUE(boxes.has_value());
  const auto& entry = boxes->at("entry");
  // Focus goes to the GTK entry first, and the test waits until the app reports it before showing
  // the Stop control.
  click(QPoint(static_cast<int>(entry.centreX()), static_cast<int>(entry.centreY())));
  ASSERT_TRUE(app.waitForLine([](const std::string& l) { return l == "entry focused"; }, 5s));

  // Compositing is passed as a function, so the control reads it when it needs it.
  StopControl control([this] { return compositing(); });
  int stops = 0;
  control.present([&] { ++stops; });
  ASSERT_TRUE(pumpUntil([&] { return control.window() && control.window()->isVisible(); }, 10s));
  pumpFor(300ms);

  // Typed after the Stop window is shown. If that window had taken the focus, the letters would
  // not reach the entry.
  for (char32_t c : std::u32string(U"stop")) ASSERT_TRUE(source_->postUnicodeScalar(c));
  EXPECT_TRUE(app.waitForLine([](const std::string& l) { return l.rfind("entry ", 0) == 0 && l.ends_with("stop"); }, 5s))
      << "typing did not reach the application in front of the Stop window: " << ::testing::PrintToString(app.allLines());

  const QRect stopArea = control.window()->frameGeometry();
  // The window must stay within the main screen's right edge and lie near its top.
  EXPECT_LE(stopArea.right(), QGuiApplication::primaryScreen()->geometry().right()) << "top-right of the main screen";
  EXPECT_LT(stopArea.top(), 40);
  expectLikeReference(screenshot(stopArea), QStringLiteral("stop_window"));

  // The Stop control's click must call the callback exactly once.
  click(stopArea.center());
  EXPECT_TRUE(pumpUntil([&] { return stops == 1; }, 10s)) << "the click did not stop";
  // The focus stayed with the application: more typing still lands there.
  for (char32_t c : std::u32string(U"!")) ASSERT_TRUE(source_->postUnicodeScalar(c));
  EXPECT_TRUE(app.waitForLine([](const std::string& l) { return l.rfind("entry ", 0) == 0 && l.ends_with("stop!"); }, 5s))
      << "the click on the Stop window took the focus";
  control.remove();
}

// A user's maximised window keeps its title-bar buttons clickable while the Stop control is
// shown: a click on the close button closes the window and does not stop the run.
TEST_F(PresenceDesktopTest, MaximisedWindowsTitleBarButtonsStayClickableDuringARun) {
  kestrune::testing::ChildProcess xterm({"xterm", "-title", "kestrune-maximised"});
  ASSERT_GT(xterm.pid(), 0);
  const unsigned long window = kestrune::testing::managedWindowOfProcess(xterm.pid(), 10s);
  ASSERT_NE(window, 0UL) << "xterm has no managed window";
  ASSERT_TRUE(kestrune::testing::maximiseWindow(window, 5s));

  StopControl control;
  int stops = 0;
  control.present([&] { ++stops; });
  ASSERT_TRUE(pumpUntil([&] { return control.window() && control.window()->isVisible(); }, 10s));
  const QRect stop = control.window()->frameGeometry();
  const kestrune::testing::ScreenRect stopRect{stop.x(), stop.y(), stop.width(), stop.height()};
  // The window manager moves the maximised window's frame when the Stop control appears.
  std::optional<kestrune::testing::ScreenRect> title;
  // Polls until the title bar no longer meets the Stop control, since the window manager moves the
  // frame after the control appears. The assertions below report a title bar still underneath.
  pumpUntil([&] {
    title = kestrune::testing::titleBarOf(window);
    return title && !title->intersects(stopRect);
  }, 10s);
  ASSERT_TRUE(title.has_value());
  EXPECT_FALSE(title->intersects(stopRect)) << "title bar at " << title->x << "," << title->y << " " << title->width
                                            << "x" << title->height << " under the Stop control";

  // Openbox puts the close button last on the right of the title bar.
  click(QPoint(title->right() - 12, title->y + title->height / 2));
  // WNOHANG keeps each poll from blocking the event pump. A return equal to the pid means the
  // xterm has exited.
  int status = 0;
  const bool closed = pumpUntil([&] { return waitpid(xterm.pid(), &status, WNOHANG) == xterm.pid(); }, 15s);
  EXPECT_TRUE(closed) << "the click on the close button did not close the maximised window";
  EXPECT_EQ(stops, 0) << "the click meant for the title bar stopped the run";
  control.remove();
}

TEST_F(PresenceDesktopTest, FrameLetsClicksThroughAndCoversEveryScreenOnce) {
  // Qt sees the two monitors as two screens only after it has taken in the xrandr change, so the
  // test waits for that.
  splitIntoTwoMonitors();
  ASSERT_TRUE(pumpUntil([] { return QGuiApplication::screens().size() == 2; }, 10s))
      << "Qt sees " << QGuiApplication::screens().size() << " screens";
  const QRect all = QGuiApplication::primaryScreen()->virtualGeometry();
  Backdrop backdrop(all);
  VignettePresenter presenter([this] { return compositing(); });
  presenter.show();
  // windowCount must stay at one window per screen however often show is called.
  presenter.show();  // a second show only raises
  EXPECT_EQ(presenter.windowCount(), 2u);
  for (const auto& [screen, view] : presenter.windows()) {
    ASSERT_TRUE(view);
    EXPECT_EQ(view->geometry(), screen->geometry());
  }
  // Gives the frames time to draw before the click and the screenshots.
  pumpFor(400ms);

  // A click right on a stroke of the left screen's frame reaches the window beneath.
  const QPoint onStroke(2, 60);
  // (2, 60) lies on the left edge stroke of the left screen.
  click(onStroke);
  ASSERT_TRUE(pumpUntil([&] { return backdrop.presses == 1; }, 10s)) << "the frame caught the click";
  EXPECT_EQ(backdrop.lastPress, onStroke);

  // No screen is covered: away from the strokes every screen shows the backdrop.
  for (QScreen* screen : QGuiApplication::screens()) {
    // The 40 px margin keeps the strokes out of the measured area. The 0.99 threshold allows a few
    // stray pixels.
    const QRect inner = screen->geometry().adjusted(40, 40, -40, -40);
    EXPECT_GT(backdropShare(screenshot(inner)), 0.99) << screen->name().toStdString();
  }
  presenter.hide();
  EXPECT_FALSE(presenter.isShown());
}

TEST_F(PresenceDesktopTest, NoScreenIsCoveredBlackWithOrWithoutCompositing) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  Backdrop backdrop(screen);
  const QRect corner(0, 0, 160, 120);
  // Runs without compositing first, since the compositor started for the second pass stays until
  // TearDown.
  for (bool compositing : {false, true}) {
    SCOPED_TRACE(compositing ? "with xcompmgr" : "without compositing");
    if (compositing) startCompositor();
    ASSERT_EQ(this->compositing(), compositing);
    // The pulse is off, so the picture is steady enough to compare against a reference.
    VignetteView view(screen, compositing, /*pulse=*/false);
    view.show();
    view.raise();
    // Drawn (a busy machine paints late), then settled.
    pumpUntil([&] { return QColor(screenshot(corner).pixel(2, 60)) != kBackdrop; }, 10s);
    pumpFor(600ms);
    EXPECT_GT(backdropShare(screenshot(screen.adjusted(40, 40, -40, -40))), 0.99);
    const QImage shot = screenshot(corner);
    EXPECT_NE(QColor(shot.pixel(2, 60)), kBackdrop) << "the stroke is visible";
    // Separate references, since the frame is drawn differently with and without compositing.
    expectLikeReference(shot, compositing ? QStringLiteral("vignette_composited") : QStringLiteral("vignette_opaque"));
    view.hide();
    pumpFor(200ms);
  }
}

TEST_F(PresenceDesktopTest, PreviewOverlayShowsItsMarkerAndCaption) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  Backdrop backdrop(screen);
  // The overlay is only checked with a compositor running.
  startCompositor();
  InputPreviewOverlayPresenter presenter;
  const QRect area(300, 300, 240, 90);
  const Uuid token = presenter.show(area, InputPreviewOverlayShape::rectangle, QStringLiteral("Click here"));
  EXPECT_EQ(presenter.activeCount(), 1u);
  // Drawn (a busy machine paints late), then settled.
  pumpUntil([&] { return backdropShare(screenshot(area)) < 0.99; }, 10s);
  pumpFor(600ms);
  // The 10 px margin takes in any drawing just outside the marked area.
  expectLikeReference(screenshot(area.adjusted(-10, -10, 10, 10)), QStringLiteral("preview_overlay"));
  presenter.remove(token);
  EXPECT_EQ(presenter.activeCount(), 0u);
}

TEST_F(PresenceDesktopTest, ChatWindowMinimisesAndComesBackActive) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Kestrune chat (test)"));
  window.resize(400, 300);
  window.show();
  // The window must be active first, so that minimising starts from the normal state.
  ASSERT_TRUE(pumpUntil([&] { return window.isActiveWindow(); }, 10s)) << "the window never became active";

  ChatWindowControlX11 control(&window);
  bool hidden = false;
  // The callback reports when the window has left the screen. hidden is polled, since this can
  // happen after minimise returns.
  control.minimise([&] { hidden = true; });
  ASSERT_TRUE(pumpUntil([&] { return hidden; }, 10s));
  EXPECT_TRUE(control.isMinimised());
  EXPECT_FALSE(control.hiddenInsteadOfMinimised()) << "openbox iconifies; hiding is only the fallback";
  bool again = false;
  // For a window that is already minimised, the callback runs before minimise returns.
  control.minimise([&] { again = true; });
  EXPECT_TRUE(again) << "an already minimised window reports hidden at once";

  control.restoreAndActivate();
  // Restoring counts only once the window is visible and active again, not merely no longer
  // minimised.
  EXPECT_TRUE(pumpUntil([&] { return !control.isMinimised() && window.isVisible() && window.isActiveWindow(); }, 10s));
}

}  // namespace
}  // namespace kestrune::ui
