#pragma once

// Turns the current picture of the main display into a WebP frame: downscaled to a bounded
// width, sharpened after the downscale, encoded lossy at quality 80.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "observation/screenshot_frame.h"
#include "platform/screen_capture.h"

namespace kestrune::platform {
class Display;
}

namespace kestrune {

class ScreenshotCaptureService {
 public:
  class CaptureError : public std::runtime_error {
   public:
    enum class Kind {
      noDisplay,              // nothing to capture
      imageProcessingFailed,  // empty picture, or scaling/encoding gave nothing
      captureFailed,          // the display server failed or cannot be read (X error, no X display, Wayland)
    };
    CaptureError(Kind kind, std::string detail = {});
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

   private:
    Kind kind_;
    std::string detail_;
  };

  // Thrown when stop was requested while a frame was being made; the frame is dropped.
  class Stopped : public std::runtime_error {
   public:
    Stopped() : std::runtime_error("the screenshot was abandoned: stop was requested") {}
  };

  struct EncodedFrame {
    std::vector<uint8_t> bytes;
    int64_t width = 0;
    int64_t height = 0;
  };

  ScreenshotCaptureService(std::shared_ptr<platform::Display> display,
                                   std::shared_ptr<platform::ScreenCapture> capture,
                                   const Clock& clock = Clock::system());

  // Grabs the main display and encodes it into a frame with a fresh identifier, the time of
  // completion (after encoding) and the mime type "image/webp". Throws CaptureError or a WebP
  // encoder error; Stopped once `stop` is requested (checked around the grab, row by row in the
  // filters and as the encoder goes).
  ScreenshotFrame captureMainDisplay(std::stop_token stop = {});

  // The same without the frame record.
  EncodedFrame captureAndEncode(std::stop_token stop = {});

  // Scale = min(min(2000, displayWidthPoints × 0.8771929824561403) / width, 1); output sizes
  // rounded half away from zero, at least 1; Lanczos-3 scale, unsharp mask (0.6, 0.8), then WebP
  // (default preset, quality 80) from RGBA bytes whose fourth byte is 0xFF. Both filters and the
  // conversion to the encoder's YUV planes run in bands on the row workers; the encoder runs its
  // analysis on a second thread (libwebp's thread level 1). Either way the bytes are those of a
  // single-threaded encode of the same pixels.
  static EncodedFrame encodeFrame(const platform::CapturedImage& image, double displayWidthPoints,
                                  std::stop_token stop = {});
  ~ScreenshotCaptureService();

  // The scale factor and output size of encodeFrame, for a picture of w × h pixels.
  static double scaleFor(int width, double displayWidthPoints);
  static int64_t outputSize(int size, double scale);

 private:
  // The memory of one frame in the making: the grab, the scaled and sharpened pictures, the
  // filters' rows and the encoder's planes.
  struct Scratch;
  static EncodedFrame encodeFrame(const platform::CapturedImage& image, double displayWidthPoints, Scratch& scratch,
                                  std::stop_token stop);

  std::shared_ptr<platform::Display> display_;
  std::shared_ptr<platform::ScreenCapture> capture_;
  const Clock& clock_;
  // One set of frame memory, kept from frame to frame (a fresh picture-sized buffer costs a page
  // fault per 4 KiB) whichever thread captures, and sized by the largest frame so far. A capture
  // that finds it in use takes a set of its own for that frame and gives it back after.
  std::mutex scratchMutex_;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace kestrune
