#pragma once

// A picture of the main display, as 8-bit pixels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "platform/availability.h"

namespace kestrune::platform {

class Display;

struct CapturedImage {
  enum class Layout { rgbx, bgrx };
  int width = 0;   // pixels
  int height = 0;  // pixels
  std::size_t stride = 0;
  Layout layout = Layout::bgrx;
  std::vector<uint8_t> pixels;  // stride × height bytes, 4 bytes a pixel
  // The main display in points as read for this grab; empty when the back end does not say.
  Rect displayBounds;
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
  // Why no picture can be taken here (see platform/availability.h); then every capture throws
  // ScreenCaptureError (noDisplay or unsupportedSession).
  virtual std::optional<Unavailable> unavailable() { return std::nullopt; }
};

// Whether screens can be read at all, without taking a picture of them.
enum class ScreenCaptureProbe {
  works,               // a grab of one pixel of the root window succeeded
  unsupportedSession,  // a Wayland desktop: an X grab would not show its other windows
  unavailable,         // no X display, or the grab failed
};

}  // namespace kestrune::platform
