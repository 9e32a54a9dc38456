#pragma once

// The records that carry screenshots through the system: one encoded frame, the frames before
// and after one step, and what one decision request shows the model.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/clock.h"
#include "foundation/uuid.h"

namespace kestrune {

struct ScreenshotFrame {
  Uuid id;                            // fresh per capture
  SystemTime capturedAt;              // when the frame was finished (after encoding)
  std::vector<std::uint8_t> imageData;  // the encoded image
  std::string mimeType;               // "image/webp" on every frame the system makes
  std::int64_t width = 0;             // pixel size of the encoded image
  std::int64_t height = 0;
  std::optional<std::string> note;    // never set by the system, never read

  // The image as an RFC 2397 data URL: "data:" + mime type + ";base64," + standard Base64 of
  // the bytes (with "=" padding, no line breaks).
  std::string dataURL() const;
};

// The screen before and after one step. Both may be the same frame; the session then knows the
// pair has no real before state.
struct StepScreenshotPair {
  ScreenshotFrame before;
  ScreenshotFrame after;
};

// What one decision request shows the model: sent as "b4" (before) and "c4" (current), an absent
// frame as null.
struct ScreenshotContext {
  std::optional<ScreenshotFrame> before;   // absent in every context the session builds
  std::optional<ScreenshotFrame> current;  // absent only when the session has no frame
};

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encoded(const std::uint8_t* bytes, std::size_t count);

// A capture that takes the run's stop token (and gives up once stop is requested); a capture
// that takes none is accepted too, for callers with nothing to stop.
class StoppableCapture {
 public:
  StoppableCapture() = default;
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, StoppableCapture> &&
             std::is_invocable_r_v<ScreenshotFrame, F&, std::stop_token>)
  StoppableCapture(F f) : fn_(std::move(f)) {}
  template <typename F>
    requires(!std::is_invocable_v<F&, std::stop_token> && std::is_invocable_r_v<ScreenshotFrame, F&>)
  StoppableCapture(F f) : fn_([f = std::move(f)](std::stop_token) mutable { return f(); }) {}

  explicit operator bool() const { return static_cast<bool>(fn_); }
  ScreenshotFrame operator()(std::stop_token stop) const { return fn_(std::move(stop)); }

 private:
  std::function<ScreenshotFrame(std::stop_token)> fn_;
};

}  // namespace kestrune
