#pragma once

// The program a user starts: one chat window with its in-window menu bar, the run engine behind
// it (built once, for the window's life), the Stop control and the edge glow while a run acts,
// and the two launch tasks (the permission chain; sign-in, then the once-per-launch update
// check), both off the GUI thread.
//
// Shutdown goes in this order: the launch tasks end, the run is stopped and its thread joined,
// the screenshot session is reset, the window logic and its workers go (completions not yet run
// are dropped), and the windows close. A run stopped in the middle of a step releases what it
// held down and ends the shell commands it started.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSize>

class QApplication;
class QWidget;

namespace kestrune {

struct DesktopPlatform;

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
  // buildDesktopPlatform). Builds everything but shows nothing.
  Application(QApplication& app, std::unique_ptr<DesktopPlatform> desktop);
  // The ordered shutdown (see above).
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows the window; the launch tasks start once it has painted for the first time.
  void start();

  QWidget* window() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kestrune
