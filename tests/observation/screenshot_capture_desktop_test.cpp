#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "observation/screenshot_capture_service.h"
#include "platform/display.h"
#include "platform/screen_capture.h"
#include "webp/webp.h"

namespace kestrune {
namespace {

// The whole root window as the main display.
class RootDisplay final : public platform::Display {
 public:
  explicit RootDisplay(platform::Rect r) : r_(r) {}
  uint32_t mainDisplayID() override { return 1; }
  platform::Rect displayBounds(uint32_t) override { return r_; }

 private:
  platform::Rect r_;
};

struct Block {
  int x, y, w, h;
  unsigned long rgb;
};

class ColourBlocks {
 public:
  explicit ColourBlocks(std::initializer_list<Block> blocks) : blocks_(blocks) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    for (const auto& b : blocks_) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = b.rgb;
      const Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), b.x, b.y, static_cast<unsigned>(b.w),
                                     static_cast<unsigned>(b.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &a);
      XMapRaised(dpy_, w);
      windows_.push_back(w);
    }
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~ColourBlocks() {
    if (dpy_ == nullptr) return;
    for (Window w : windows_) XDestroyWindow(dpy_, w);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  std::vector<Block> blocks_;
  ::Display* dpy_ = nullptr;
  std::vector<Window> windows_;
};

TEST(ScreenshotCaptureDesktop, FrameShowsTheColoursWhereTheyAre) {
  ColourBlocks blocks({{0, 0, 400, 300, 0xFF0000}, {1000, 600, 500, 300, 0x00FF00}, {1520, 80, 300, 200, 0x0000FF}});
  ASSERT_TRUE(blocks.ok()) << "no X display";
  ::Display* probe = XOpenDisplay(nullptr);
  const platform::Rect root{0, 0, static_cast<double>(DisplayWidth(probe, 0)), static_cast<double>(DisplayHeight(probe, 0))};
  XCloseDisplay(probe);

  auto display = std::make_shared<RootDisplay>(root);
  Module01ScreenshotCaptureService service(display, platform::createX11ScreenCapture(display));
  const auto frame = service.captureAndEncode();
  const double scale = Module01ScreenshotCaptureService::scaleFor(static_cast<int>(root.width), root.width);
  EXPECT_EQ(frame.width, Module01ScreenshotCaptureService::outputSize(static_cast<int>(root.width), scale));
  const auto px = webp::WebPDecoder::decode(frame.bytes.data(), frame.bytes.size(), {}, webp::WebPDecodePixelFormat::rgba);

  auto at = [&](int x, int y) {
    const auto sx = static_cast<std::size_t>(x * scale);
    const auto sy = static_cast<std::size_t>(y * scale);
    const std::size_t i = (sy * static_cast<std::size_t>(frame.width) + sx) * 4;
    return std::array<int, 4>{px[i], px[i + 1], px[i + 2], px[i + 3]};
  };
  const struct {
    int x, y, r, g, b;
  } checks[] = {{200, 150, 255, 0, 0}, {1250, 750, 0, 255, 0}, {1670, 180, 0, 0, 255}};
  for (const auto& c : checks) {
    const auto p = at(c.x, c.y);
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_NEAR(p[0], c.r, 12);
    EXPECT_NEAR(p[1], c.g, 12);
    EXPECT_NEAR(p[2], c.b, 12);
    EXPECT_EQ(p[3], 255);
  }
}

}  // namespace
}  // namespace kestrune
