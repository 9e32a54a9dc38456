/*
 * Grabs the main display into reused frame memory, takes a target width from the display's width
 * in points, then scales, sharpens and WebP-encodes the picture; captureMainDisplay wraps the
 * result in a frame record. captureAndEncode chooses the frame memory and hands the grab to the
 * private encodeFrame, which the public static encodeFrame also reaches with a fresh set of
 * memory. Failures come out as CaptureError with a kind and a detail, and a requested stop as
 * Stopped, checked between stages.
 */
#include "observation/screenshot_capture_service.h"

#include <algorithm>
#include <cmath>

#include "observation/image_filters.h"
#include "observation/row_bands.h"
#include "platform/display.h"
#include "webp/webp.h"

namespace kestrune {
namespace {

// One fixed sentence per kind; the trailing return covers a value outside the three enumerators.
std::string describe(ScreenshotCaptureService::CaptureError::Kind kind) {
  using Kind = ScreenshotCaptureService::CaptureError::Kind;
  switch (kind) {
    case Kind::noDisplay: return "No display is available for a screenshot.";
    case Kind::imageProcessingFailed: return "The screenshot could not be processed.";
    case Kind::captureFailed: return "The screen could not be captured.";
  }
  return "The screen could not be captured.";
}

// One sentence: the kind's text, then the detail (a lower-case phrase of the layer that failed)
// after a colon.
std::string joinedMessage(ScreenshotCaptureService::CaptureError::Kind kind, const std::string& detail) {
  // Example: captureFailed with detail "no screen capture is available" gives "The screen could
  // not be captured: no screen capture is available." An empty detail leaves the kind's sentence
  // as it is.
  std::string text = describe(kind);
  if (detail.empty()) return text;
  if (!text.empty() && text.back() == '.') text.pop_back();
  text += ": ";
  text += detail;
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace

struct ScreenshotCaptureService::Scratch {
  platform::CapturedImage image;
  observation::RgbxImage scaled;
  observation::FilterScratch filters;
  webp::WebPLossyPicture picture;
};

ScreenshotCaptureService::CaptureError::CaptureError(Kind kind, std::string detail)
    : std::runtime_error(joinedMessage(kind, detail)),
      kind_(kind),
      detail_(std::move(detail)) {}

ScreenshotCaptureService::ScreenshotCaptureService(std::shared_ptr<platform::Display> display,
                                                                   std::shared_ptr<platform::ScreenCapture> capture,
                                                                   const Clock& clock)
    : display_(std::move(display)), capture_(std::move(capture)), clock_(clock), scratch_(std::make_unique<Scratch>()) {}

ScreenshotCaptureService::~ScreenshotCaptureService() = default;

ScreenshotFrame ScreenshotCaptureService::captureMainDisplay(std::stop_token stop) {
  EncodedFrame encoded = captureAndEncode(stop);
  ScreenshotFrame frame;
  frame.id = Uuid::random();
  frame.capturedAt = clock_.now();  // after encoding, not when the grab was asked for
  frame.imageData = std::move(encoded.bytes);
  frame.mimeType = "image/webp";
  frame.width = encoded.width;
  frame.height = encoded.height;
  return frame;
}

double ScreenshotCaptureService::scaleFor(int width, double displayWidthPoints) {
  // Example: a 2560-pixel grab of a display 3000 points wide gives min(2000, 2631.58) / 2560 =
  // 0.78125, so a 2000-pixel output; a grab already narrower than the target keeps scale 1 and is
  // never enlarged.
  return std::min(std::min(2000.0, displayWidthPoints * 0.8771929824561403) / static_cast<double>(width), 1.0);
}

int64_t ScreenshotCaptureService::outputSize(int size, double scale) {
  // Example: 1440 × 0.78125 = 1125 exactly; 1080 × 0.78125 = 843.75 rounds to 844. Results below 1
  // or not finite become 1, and larger ones are capped at 16383.
  const double v = std::round(static_cast<double>(size) * scale);  // halves away from zero
  if (!std::isfinite(v) || v < 1) return 1;
  return static_cast<int64_t>(std::min(v, 16383.0));
}

ScreenshotCaptureService::EncodedFrame ScreenshotCaptureService::encodeFrame(
    const platform::CapturedImage& image, double displayWidthPoints, std::stop_token stop) {
  // A fresh set of frame memory per call, freed on return, so this public form shares no memory
  // with any service.
  Scratch scratch;
  return encodeFrame(image, displayWidthPoints, scratch, stop);
}

ScreenshotCaptureService::EncodedFrame ScreenshotCaptureService::encodeFrame(
    const platform::CapturedImage& image, double displayWidthPoints, Scratch& scratch, std::stop_token stop) {
  const int w = image.width;
  const int h = image.height;
  // Rejects empty pictures and buffers too short for h full strides of at least four bytes per
  // pixel, before any filter reads them.
  if (w <= 0 || h <= 0 || image.stride < static_cast<std::size_t>(w) * 4 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(h))
    throw CaptureError(CaptureError::Kind::imageProcessingFailed);
  double scale = scaleFor(w, displayWidthPoints);
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;  // no usable display width: keep the size
  const int64_t outW = outputSize(w, scale);
  const int64_t outH = outputSize(h, scale);

  observation::RgbxImage& scaled = scratch.scaled;
  observation::lanczosScale(image.pixels.data(), w, h, image.stride,
                            image.layout == platform::CapturedImage::Layout::bgrx ? observation::SourceLayout::bgrx
                                                                                  : observation::SourceLayout::rgbx,
                            scale, static_cast<int>(outW), static_cast<int>(outH), scaled, scratch.filters, stop);
  // Each stage is followed by a stop check, so a stop requested during a stage drops the frame
  // before the next stage starts.
  if (stop.stop_requested()) throw Stopped();
  observation::unsharpMask(scaled, 0.6, 0.8, scratch.filters, stop);
  if (stop.stop_requested()) throw Stopped();

  // The conversion to the encoder's YUV planes is libwebp's own, done in stripes of even height
  // on the row workers; the planes are those of a whole-picture import.
  webp::WebPLossyPicture& picture = scratch.picture;
  const std::vector<uint8_t>& pixels = scaled.pixels;
  picture.begin(outW, outH);
  // Each row weighs outW × 4; a 2000 × 1125 output totals 9,000,000, enough to split across the
  // workers, while tiny pictures convert on the caller as one band. Bands that see a stop skip
  // their rows, and the check below discards the unfinished planes.
  observation::forRowBands(static_cast<int>(outH), static_cast<std::size_t>(outW) * 4, [&](int y0, int y1) {
    if (stop.stop_requested()) return;
    picture.convertRows(pixels.data(), pixels.size(), webp::WebPEncodePixelFormat::rgba, outW * 4, y0, y1);
  }, 2);
  if (stop.stop_requested()) throw Stopped();

  auto config = webp::WebPEncoderConfig::preset(webp::WebPEncoderConfig::Preset::default_, 80.0f);
  // The encoder's second thread changes only when the work is done, never the bytes.
  config.threadLevel = 1;
  webp::WebPData data;
  try {
    data = webp::WebPEncoder::encodePicture(picture, config, stop);
  } catch (const webp::WebPEncodeStatusCode& e) {
    // An abort becomes Stopped only when stop was really requested; any other status, or an abort
    // without a stop, propagates as the encoder's own error.
    if (e.code() == webp::WebPEncodeStatusCode::userAbort && stop.stop_requested()) throw Stopped();
    throw;
  }
  if (data.empty()) throw CaptureError(CaptureError::Kind::imageProcessingFailed, "the encoder produced no bytes");
  return EncodedFrame{data.toVector(), outW, outH};
}

ScreenshotCaptureService::EncodedFrame ScreenshotCaptureService::captureAndEncode(std::stop_token stop) {
  if (!capture_) throw CaptureError(CaptureError::Kind::captureFailed, "no screen capture is available");
  if (stop.stop_requested()) throw Stopped();
  // The lock is held until this function returns, across grab and encode, so two frames never
  // share one set of memory; a concurrent capture allocates its own and frees it after its frame.
  std::unique_lock kept(scratchMutex_, std::try_to_lock);
  std::unique_ptr<Scratch> own;
  if (!kept.owns_lock()) own = std::make_unique<Scratch>();
  Scratch& scratch = own ? *own : *scratch_;
  platform::CapturedImage& image = scratch.image;
  try {
    capture_->captureMainDisplayInto(image);
  } catch (const platform::ScreenCaptureError& e) {
    throw CaptureError(e.kind() == platform::ScreenCaptureError::Kind::noDisplay ? CaptureError::Kind::noDisplay
                                                                                 : CaptureError::Kind::captureFailed,
                       e.what());
  }
  // The width in points comes from the same reading of the layout as the grab, where the back
  // end gives it.
  double widthPoints = static_cast<double>(image.width);
  // Bounds given with the grab win; the display is asked only when the back end leaves their width
  // at zero or below and a display exists. If neither gives a positive finite width, the pixel
  // width is kept.
  const Rect bounds = image.displayBounds.width > 0 || !display_ ? image.displayBounds : display_->mainDisplay().bounds;
  if (bounds.width > 0 && std::isfinite(bounds.width)) widthPoints = bounds.width;
  if (stop.stop_requested()) throw Stopped();
  return encodeFrame(image, widthPoints, scratch, stop);
}

}  // namespace kestrune
