#pragma once

// The program a user starts: one chat window with its in-window menu bar, the run engine behind
// it (built once, for the window's life), the Stop control and the edge glow while a run acts,
// and the two launch tasks: the permission chain, which waits on the window's permission
// readings and makes its requests off the GUI thread, and sign-in, then the once-per-launch
// update check, on a worker.
//
// Quitting goes in two parts. As soon as the quit is known (the window closed, the program's
// main loop ended), the run is asked to stop and its thread joined, within stoppedRunEndLimit
// (past it a diagnostic line names what did not end and the process exits); then every surface
// (the window, the glow, the Stop control) leaves the screen, and nothing brings one back. So no
// input of the run arrives once they are gone. Nothing of the launch starts from then on (not
// the launch itself, nor its permission questions still waiting for their moment), also while
// the program still handles events. The ordered shutdown follows: the window's workers
// are stopped and joined (the launch tasks and the sign-in among them); then the window logic
// goes (completions not yet run are dropped) and the windows close. A run stopped in the middle
// of a step releases what it held down and ends the shell commands it started.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSize>

class QApplication;
class QWidget;

namespace kestrune {

struct DesktopPlatform;
class ChatModel;
class QtEventLoop;
class WorkerService;

// What the program makes before the toolkit starts: the GUI thread's event loop and the window's
// worker service, on which the start-up work (the font set-up, the desktop) begins at once. The
// Application uses both and stops the service in its shutdown; they outlive it.
struct AppRuntime {
  AppRuntime();
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;
  std::unique_ptr<QtEventLoop> loop;
  std::unique_ptr<WorkerService> work;
};

// What keeps the program from working fully here, as one readable line each: unusable backend
// settings, a Wayland desktop, no synthetic input, no accessibility bus. Reads the environment
// and asks the display server and the session bus, so it may block briefly.
namespace platform {
class Accessibility;
class Input;
}
std::vector<std::string> startupProblems(platform::Input& input, platform::Accessibility& accessibility);

// The one message when no window can open (no X display, a Wayland session without one);
// nothing when a window can open.
std::optional<std::string> noWindowReason();

// The chat window's minimum size: 1180 by 760, but never more than the main screen's free area
// leaves beside the menu bar (a 1366 by 768 laptop screen must hold the whole window).
QSize chatWindowMinimumSize(QSize available, int menuBarHeight);

class Application {
 public:
  // On the GUI thread, after the QApplication exists, over the desktop built beside it (see
  // buildDesktopPlatform, or a test's fakes). Builds everything but shows nothing.
  Application(QApplication& app, AppRuntime& runtime, std::unique_ptr<DesktopPlatform> desktop);
  // The first part of quitting if it has not been done, then the ordered shutdown (see above);
  // never throws.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows the window; the launch tasks start once it has painted for the first time.
  void start();

  // The first part of quitting (see above); closing the window does it too. Later calls do
  // nothing; never throws.
  void endRunAndHide();

  // Quits as closing the window does: the run ends and the surfaces go, then the event loop ends.
  // The toolkit's own quit must never come first: it closes every window in no fixed order, the
  // glow and the Stop control among them, while the run may still act. Never throws.
  void quit();

  QWidget* window() const;
  ChatModel& chatModel() const;

 private:
  struct AppComponents;
  std::unique_ptr<AppComponents> components_;
};

}  // namespace kestrune
