// The whole screenshot frame (capture + scale + sharpen + encode) at 1920x1080 against
// libwebp's encode alone of the same scaled pixels with the same settings.
#include <cstdlib>
#include <memory>
#include <random>

#include "bench/ratio_reporter.h"
#include "observation/image_filters.h"
#include "observation/screenshot_capture_service.h"
#include "platform/display.h"
#include "platform/fake/fake_screen_capture.h"
#include "webp/webp.h"
#include "platform/initialize.h"

namespace {

using kestrune::ScreenshotCaptureService;
namespace platform = kestrune::platform;

// A busy desktop: windows, text-like strokes and gradients.
platform::CapturedImage busyDesktop(int w, int h) {
  platform::CapturedImage img;
  img.width = w;
  img.height = h;
  img.stride = static_cast<std::size_t>(w) * 4;
  img.layout = platform::CapturedImage::Layout::bgrx;
  img.pixels.resize(img.stride * static_cast<std::size_t>(h));
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[static_cast<std::size_t>(y) * img.stride + static_cast<std::size_t>(x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x + y) & 0xFF);
      p[3] = 0;
    }
  for (int win = 0; win < 14; ++win) {
    const int wx = static_cast<int>(rng() % static_cast<unsigned>(w - 400));
    const int wy = static_cast<int>(rng() % static_cast<unsigned>(h - 300));
    const int ww = 200 + static_cast<int>(rng() % 600u), wh = 150 + static_cast<int>(rng() % 400u);
    const uint8_t shade = static_cast<uint8_t>(200 + rng() % 55u);
    for (int y = wy; y < std::min(h, wy + wh); ++y)
      for (int x = wx; x < std::min(w, wx + ww); ++x) {
        uint8_t* p = &img.pixels[static_cast<std::size_t>(y) * img.stride + static_cast<std::size_t>(x) * 4];
        // Rows of glyph-like dark strokes inside a light window.
        const bool ink = ((y - wy) % 18) < 11 && ((x * 7 + y * 3) % 13) < 4 && (y - wy) > 30;
        p[0] = p[1] = p[2] = ink ? 30 : shade;
      }
  }
  return img;
}

class FixedDisplay final : public platform::Display {
 public:
  uint32_t mainDisplayID() override { return 1; }
  platform::Rect displayBounds(uint32_t) override { return {0, 0, 1920, 1080}; }
};

std::shared_ptr<platform::ScreenCapture> captureSource() {
  auto fake = std::make_shared<platform::FakeScreenCapture>();
  fake->setImage(busyDesktop(1920, 1080));
  return fake;
}

void BM_WholeFrame(benchmark::State& state) {
  auto display = std::make_shared<FixedDisplay>();
  ScreenshotCaptureService service(display, captureSource());
  for (auto _ : state) benchmark::DoNotOptimize(service.captureAndEncode());
}

void BM_EncodeOnly(benchmark::State& state) {
  const auto img = busyDesktop(1920, 1080);
  const double scale = ScreenshotCaptureService::scaleFor(1920, 1920);
  const int outW = static_cast<int>(ScreenshotCaptureService::outputSize(1920, scale));
  const int outH = static_cast<int>(ScreenshotCaptureService::outputSize(1080, scale));
  auto scaled = kestrune::observation::lanczosScale(img.pixels.data(), 1920, 1080, img.stride,
                                                    kestrune::observation::SourceLayout::bgrx, scale, outW, outH);
  kestrune::observation::unsharpMask(scaled, 0.6, 0.8);
  const auto config = kestrune::webp::WebPEncoderConfig::preset(kestrune::webp::WebPEncoderConfig::Preset::default_, 80);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrune::webp::WebPEncoder::encodeRawPixels(
        scaled.pixels.data(), scaled.pixels.size(), kestrune::webp::WebPEncodePixelFormat::rgba, config, outW, outH,
        outW * 4));
  }
}

BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  kestrune::bench::RatioReporter reporter;
  const int rc = kestrune::bench::runWithRatios(argc, argv, reporter);
  reporter.printRatio("whole frame / encode alone", "BM_WholeFrame", "BM_EncodeOnly", 1.15);
  return rc;
}
