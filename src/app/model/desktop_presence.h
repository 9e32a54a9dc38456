#pragma once

// What the window logic needs of the desktop while a run is active: the Stop control, the glow
// around the screens' edges and the chat window's own minimise and restore. The logic only
// decides when; the widgets (src/app/ui/) implement these on X11, and tests record the calls.
// Every call is made on the GUI thread.

#include <functional>

namespace kestrune {

// A small control, always on top and never focused, whose click stops the run. The window logic
// presents it while the published run state says running and removes it when that ends.
class StopControlSurface {
 public:
  virtual ~StopControlSurface() = default;
  // Shows the control (a fade-in the first time); onStop runs on the GUI thread at each click.
  // A present call while shown only replaces onStop.
  virtual void present(std::function<void()> onStop) = 0;
  virtual void remove() = 0;
  virtual bool isPresented() const = 0;
};

// The pulsing frame along the edges of every screen; input passes through it.
class VignetteSurface {
 public:
  virtual ~VignetteSurface() = default;
  // Makes sure every current screen shows its frame; frames already shown are raised again.
  virtual void show() = 0;
  // Takes every frame off the screens.
  virtual void hide() = 0;
  virtual bool isShown() const = 0;
};

// The chat window as the run sees it.
class ChatWindowControl {
 public:
  virtual ~ChatWindowControl() = default;
  // False until the window exists (and after it is gone).
  virtual bool exists() const = 0;
  virtual bool isMinimised() const = 0;
  // Minimises the window; whenHidden runs on the GUI thread once it is no longer on the screen
  // (at once when it is already minimised). The window manager acts later than the request.
  virtual void minimise(std::function<void()> whenHidden) = 0;
  // Restores a minimised window and gives it the keyboard focus.
  virtual void restoreAndActivate() = 0;
};

}  // namespace kestrune
