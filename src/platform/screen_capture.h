#pragma once

// A picture of the main display, as 8-bit pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::platform {

class Display;

struct CapturedImage {
  enum class Layout { rgbx, bgrx };
  int width = 0;   // pixels
  int height = 0;  // pixels
  std::size_t stride = 0;
  Layout layout = Layout::bgrx;
  std::vector<uint8_t> pixels;  // stride × height bytes, 4 bytes a pixel
};

class ScreenCaptureError : public std::runtime_error {
 public:
  enum class Kind {
    noDisplay,           // no display to capture
    captureFailed,       // the display server refused or failed the grab
    unsupportedSession,  // a session whose display server cannot be read (Wayland)
  };
  ScreenCaptureError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Grabs the whole main display at its pixel size. Throws ScreenCaptureError.
  virtual CapturedImage captureMainDisplay() = 0;
  // The same into `into`, reusing its memory where the back end can.
  virtual void captureMainDisplayInto(CapturedImage& into) { into = captureMainDisplay(); }
};

// Whether screens can be read at all, without taking a picture of them.
enum class ScreenCaptureProbe {
  works,               // a grab of one pixel of the root window succeeded
  unsupportedSession,  // a Wayland session: an X grab would not show the other windows
  unavailable,         // no X display, or the grab failed
};

// Opens a connection of its own, grabs one pixel of the root window and closes it again. A
// session that says it is Wayland (XDG_SESSION_TYPE, or WAYLAND_DISPLAY without DISPLAY) counts
// as unsupported even where an X server runs beside it.
ScreenCaptureProbe probeX11ScreenCapture();

// X11: MIT-SHM grab of the main display's rectangle of the root window (XGetImage fallback), on a
// connection of its own. The display geometry comes from `display`.
std::unique_ptr<ScreenCapture> createX11ScreenCapture(std::shared_ptr<Display> display);

}  // namespace kestrune::platform
