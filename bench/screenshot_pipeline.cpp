// The whole screenshot frame on the X display (grab of the main display + scale + sharpen +
// encode, as the run takes it) against libwebp's single-threaded encode alone of the same scaled
// pixels with the same preset and quality. The desktop shows a busy picture (windows, text-like
// strokes, gradients) in a full-screen window while it runs.
//
// Also checked: the frame's bytes equal the single-threaded encode of the same pixels, and no X
// connection is opened while frames are taken (XOpenDisplay is counted here).
//
// Run inside scripts/desktop-session; without an X display it says so and measures nothing.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "observation/image_filters.h"
#include "observation/screenshot_capture_service.h"
#include "platform/display.h"
#include "platform/initialize.h"
#include "platform/screen_capture.h"
#include "platform/desktop.h"
#include "webp/webp.h"

// After the project's headers: Xlib's macros (None, Bool, Status) clash with names there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
std::atomic<int> connectionsOpened = 0;
}

// Every XOpenDisplay of the process passes here first.
extern "C" ::Display* XOpenDisplay(const char* name) {
  using Open = ::Display* (*)(const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  ++connectionsOpened;
  return real(name);
}

namespace {

using kestrune::ScreenshotCaptureService;
namespace platform = kestrune::platform;
namespace webp = kestrune::webp;

// A busy desktop in the X server's 24-bit layout (blue, green, red, unused).
std::vector<uint8_t> busyDesktop(int w, int h) {
  std::vector<uint8_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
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
        uint8_t* p = &px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4];
        const bool ink = ((y - wy) % 18) < 11 && ((x * 7 + y * 3) % 13) < 4 && (y - wy) > 30;
        p[0] = p[1] = p[2] = ink ? 30 : shade;
      }
  }
  return px;
}

// A full-screen override-redirect window whose background is the busy picture.
class BusyScreen {
 public:
  BusyScreen() {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    const int screen = DefaultScreen(dpy_);
    const int w = DisplayWidth(dpy_, screen), h = DisplayHeight(dpy_, screen);
    pixels_ = busyDesktop(w, h);
    XImage* image = XCreateImage(dpy_, DefaultVisual(dpy_, screen), static_cast<unsigned>(DefaultDepth(dpy_, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 32, w * 4);
    const Pixmap pixmap = XCreatePixmap(dpy_, DefaultRootWindow(dpy_), static_cast<unsigned>(w),
                                        static_cast<unsigned>(h), static_cast<unsigned>(DefaultDepth(dpy_, screen)));
    XPutImage(dpy_, pixmap, DefaultGC(dpy_, screen), image, 0, 0, 0, 0, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = pixmap;
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                            0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
    XMapRaised(dpy_, window_);
    XFreePixmap(dpy_, pixmap);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~BusyScreen() {
    if (dpy_ == nullptr) return;
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  ::Display* dpy_ = nullptr;
  Window window_ = 0;
  std::vector<uint8_t> pixels_;
};

struct Pipeline {
  std::unique_ptr<platform::Desktop> desktop = platform::create();
  std::shared_ptr<platform::Display> display = desktop->display;
  std::shared_ptr<platform::ScreenCapture> capture{std::move(desktop->capture)};
  ScreenshotCaptureService service{display, capture};
};

Pipeline& pipeline() {
  static Pipeline p;
  return p;
}

// The scaled and sharpened pixels of one grab, as the frame hands them to the encoder.
struct Scaled {
  kestrune::observation::RgbxImage pixels;
  webp::WebPEncoderConfig config;
};

Scaled scaledScreen() {
  const platform::CapturedImage img = pipeline().capture->captureMainDisplay();
  const double points = img.displayBounds.width > 0 ? img.displayBounds.width : img.width;
  const double scale = ScreenshotCaptureService::scaleFor(img.width, points);
  const int outW = static_cast<int>(ScreenshotCaptureService::outputSize(img.width, scale));
  const int outH = static_cast<int>(ScreenshotCaptureService::outputSize(img.height, scale));
  Scaled s{kestrune::observation::lanczosScale(img.pixels.data(), img.width, img.height, img.stride,
                                               img.layout == platform::CapturedImage::Layout::bgrx
                                                   ? kestrune::observation::SourceLayout::bgrx
                                                   : kestrune::observation::SourceLayout::rgbx,
                                               scale, outW, outH),
           webp::WebPEncoderConfig::preset(webp::WebPEncoderConfig::Preset::default_, 80)};
  kestrune::observation::unsharpMask(s.pixels, 0.6, 0.8);
  return s;
}

webp::WebPData encodeSingleThreaded(const Scaled& s) {
  return webp::WebPEncoder::encodeRawPixels(s.pixels.pixels.data(), s.pixels.pixels.size(),
                                            webp::WebPEncodePixelFormat::rgba, s.config, s.pixels.width,
                                            s.pixels.height, s.pixels.width * 4);
}

int connectionsDuringFrames = -1;

void BM_WholeFrame(benchmark::State& state) {
  auto& p = pipeline();
  benchmark::DoNotOptimize(p.service.captureAndEncode());  // the connections are made here, once
  const int before = connectionsOpened;
  for (auto _ : state) benchmark::DoNotOptimize(p.service.captureAndEncode());
  connectionsDuringFrames = connectionsOpened - before;
}

void BM_EncodeOnlySingleThread(benchmark::State& state) {
  const Scaled s = scaledScreen();
  for (auto _ : state) benchmark::DoNotOptimize(encodeSingleThreaded(s));
}

BENCHMARK(BM_EncodeOnlySingleThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  BusyScreen screen;
  if (!screen.ok()) {
    std::printf("no X display: run this inside scripts/desktop-session\n");
    return 0;
  }
  // The frame's bytes against the single-threaded encode of the very pixels it was made from.
  {
    const Scaled s = scaledScreen();
    const auto frame = pipeline().service.captureAndEncode();
    const auto single = encodeSingleThreaded(s);
    std::printf("frame bytes equal the single-threaded encode of the same pixels: %s (%zu bytes)\n",
                frame.bytes == single.toVector() ? "yes" : "NO", frame.bytes.size());
  }
  kestrune::bench::RatioReporter reporter;
  const int rc = kestrune::bench::runWithRatios(argc, argv, reporter);
  reporter.printRatio("whole frame / single-threaded encode alone", "BM_WholeFrame",
                      "BM_EncodeOnlySingleThread", 0.85);
  std::printf("X connections opened while taking frames: %d (goal 0)\n", connectionsDuringFrames);
  return rc;
}
