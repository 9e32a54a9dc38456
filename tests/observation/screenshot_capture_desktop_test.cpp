/*
 * These tests run against a live X server. Each one places solid-coloured windows at known global
 * positions, captures the main display through the X11 display and capture backends, and checks
 * the colours at chosen points in the result. Two of the tests use xrandr to make a primary
 * monitor away from the origin or past the screen's edge. A destructor then deletes that monitor
 * and makes the output primary again, even when an assertion ends the test early. ColourBlocks
 * owns the windows for the life of a test, and expectColours maps global points into the scaled
 * frame with the service's own scaleFor and outputSize.
 */
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <cstdlib>
#include <thread>

#include "observation/screenshot_capture_service.h"
#include "platform/display.h"
#include "platform/screen_capture.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_screen_capture.h"
#include "webp/webp.h"

namespace kestrune {
namespace {


// A rectangle in root-window coordinates; `rgb` is passed as-is as the window's background pixel.
struct Block {
  int x, y, w, h;
  unsigned long rgb;
};

// Opens its own X connection and shows each block as a borderless window that stays open until
// destruction. If no display can be opened it does nothing, and ok() reports false.
class ColourBlocks {
 public:
  explicit ColourBlocks(std::initializer_list<Block> blocks) : blocks_(blocks) {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    for (const auto& b : blocks_) {
      XSetWindowAttributes a{};
      // Override-redirect keeps a window manager from moving, resizing or decorating the window,
      // so its pixels sit exactly where the block says.
      a.override_redirect = True;
      a.background_pixel = b.rgb;
      const Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), b.x, b.y, static_cast<unsigned>(b.w),
                                     static_cast<unsigned>(b.h), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &a);
      // Raised so that no other window covers the colour being checked.
      XMapRaised(dpy_, w);
      windows_.push_back(w);
    }
    // XSync waits until the server has handled the creation and mapping. The pause then leaves
    // time for the backgrounds to show before any capture.
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Destroys each window before closing the connection that created them.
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

struct Expect {
  int x, y, r, g, b;  // a point in global coordinates and the colour expected there
};

// Captures through the service and checks the colours at the given global points, which must lie
// inside `bounds` (the main display).
void expectColours(ScreenshotCaptureService& service, platform::Rect bounds, std::initializer_list<Expect> checks) {
  // The frame's size must match scaleFor and outputSize for the display's width. Pixels and points
  // are both taken as bounds.width here.
  const auto frame = service.captureAndEncode();
  const double scale = ScreenshotCaptureService::scaleFor(static_cast<int>(bounds.width), bounds.width);
  EXPECT_EQ(frame.width, ScreenshotCaptureService::outputSize(static_cast<int>(bounds.width), scale));
  EXPECT_EQ(frame.height, ScreenshotCaptureService::outputSize(static_cast<int>(bounds.height), scale));
  const auto px = webp::WebPDecoder::decode(frame.bytes.data(), frame.bytes.size(), {}, webp::WebPDecodePixelFormat::rgba);
  for (const auto& c : checks) {
    // The offset from the display's origin is scaled and truncated. For example, with origin
    // (600,300) and scale 0.5, the global point (700,350) lands on frame pixel (50,25).
    const auto sx = static_cast<std::size_t>((c.x - bounds.x) * scale);
    const auto sy = static_cast<std::size_t>((c.y - bounds.y) * scale);
    // The decoded frame is RGBA with four bytes per pixel and rows of exactly frame.width pixels.
    const std::size_t i = (sy * static_cast<std::size_t>(frame.width) + sx) * 4;
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // Stops this check before any read past the end of the decoded buffer.
    ASSERT_LT(i + 3, px.size());
    // A tolerance of 12 per channel allows for the lossy encode and the filters.
    EXPECT_NEAR(px[i], c.r, 12);
    EXPECT_NEAR(px[i + 1], c.g, 12);
    EXPECT_NEAR(px[i + 2], c.b, 12);
    // Every pixel must be fully opaque.
    EXPECT_EQ(px[i + 3], 255);
  }
}

// Runs the command through a shell and collects its standard output in 512-byte pieces. If popen
// fails the result is an empty string.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) out += buf.data();
    pclose(p);
  }
  return out;
}

TEST(ScreenshotCaptureDesktop, FrameShowsTheColoursWhereTheyAre) {
  // Each point checked below is the centre of one block: (200,150) for red, (1250,750) for green
  // and (1670,180) for blue.
  ColourBlocks blocks({{0, 0, 400, 300, 0xFF0000}, {1000, 600, 500, 300, 0x00FF00}, {1520, 80, 300, 200, 0x0000FF}});
  ASSERT_TRUE(blocks.ok()) << "no X display";
  std::shared_ptr<platform::Display> display = platform::createX11Display();
  const platform::Rect bounds = display->displayBounds(display->mainDisplayID());
  ASSERT_GT(bounds.width, 0);
  ScreenshotCaptureService service(display, platform::createX11ScreenCapture(display));
  expectColours(service, bounds, {{200, 150, 255, 0, 0}, {1250, 750, 0, 255, 0}, {1670, 180, 0, 0, 255}});
}

TEST(ScreenshotCaptureDesktop, PrimaryMonitorAwayFromTheOrigin) {
  std::smatch m;
  const std::string query = commandOutput("xrandr --query");
  // Takes the name of the first output that xrandr reports as connected.
  ASSERT_TRUE(std::regex_search(query, m, std::regex(R"((?:^|\n)(\S+) connected)"))) << query;
  const std::string output = m[1].str();
  // Defines a monitor of 800 by 600 pixels at (600,300) on that output. The leading '*' makes it
  // primary, so it becomes the main display.
  ASSERT_EQ(std::system(("xrandr --setmonitor '*KestruneCap' 800/200x600/150+600+300 " + output + " >/dev/null 2>&1").c_str()), 0);
  struct Restore {
    std::string output;
    ~Restore() {
      (void)std::system("xrandr --delmonitor KestruneCap >/dev/null 2>&1");
      (void)std::system(("xrandr --output " + output + " --primary >/dev/null 2>&1").c_str());
    }
  } restore{output};

  // Red covers the origin (outside the main display); green and blue sit inside it.
  ColourBlocks blocks({{0, 0, 500, 250, 0xFF0000}, {600, 300, 300, 200, 0x00FF00}, {1100, 700, 300, 200, 0x0000FF}});
  ASSERT_TRUE(blocks.ok());
  std::shared_ptr<platform::Display> display = platform::createX11Display();
  const platform::Rect bounds = display->displayBounds(display->mainDisplayID());
  ASSERT_EQ(bounds, (platform::Rect{600, 300, 800, 600}));
  ScreenshotCaptureService service(display, platform::createX11ScreenCapture(display));
  // Both points lie inside the 800 by 600 monitor. The red block at the origin lies outside it and
  // is not checked.
  expectColours(service, bounds, {{700, 350, 0, 255, 0}, {1300, 850, 0, 0, 255}});
}

// A main display that reaches past the X screen: the part on the screen is read, the rest is
// black, and the picture keeps the display's size. Wholly off the screen, the capture fails with
// one sentence.
TEST(ScreenshotCaptureDesktop, MainDisplayPartlyOrWhollyOffTheScreen) {
  std::smatch m;
  const std::string query = commandOutput("xrandr --query");
  ASSERT_TRUE(std::regex_search(query, m, std::regex(R"((?:^|\n)(\S+) connected)"))) << query;
  const std::string output = m[1].str();
  struct Restore {
    std::string output;
    ~Restore() {
      (void)std::system("xrandr --delmonitor KestruneOff >/dev/null 2>&1");
      (void)std::system(("xrandr --output " + output + " --primary >/dev/null 2>&1").c_str());
    }
  } restore{output};
  // A 400 by 300 monitor at (1800,1000). The test expects only its top-left 120 by 80 pixels to
  // lie on the X screen.
  ASSERT_EQ(std::system(("xrandr --setmonitor '*KestruneOff' 400/100x300/75+1800+1000 " + output +
                         " >/dev/null 2>&1").c_str()), 0);

  // The two 60 by 80 blocks together fill that on-screen strip, red on the left and green on the
  // right.
  ColourBlocks blocks({{1800, 1000, 60, 80, 0xFF0000}, {1860, 1000, 60, 80, 0x00FF00}});
  ASSERT_TRUE(blocks.ok());
  std::shared_ptr<platform::Display> display = platform::createX11Display();
  ASSERT_EQ(display->displayBounds(display->mainDisplayID()), (platform::Rect{1800, 1000, 400, 300}));
  std::shared_ptr<platform::ScreenCapture> capture = platform::createX11ScreenCapture(display);
  // Captured straight from the backend, so the raw image can be compared pixel by pixel before any
  // scaling.
  const platform::CapturedImage image = capture->captureMainDisplay();
  ASSERT_EQ(image.width, 400);
  ASSERT_EQ(image.height, 300);

  // The screen's own pixels of the on-screen part, read on a connection of the test's.
  ::Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // Reads the same 120 by 80 area of the root window to serve as the reference for the on-screen
  // part.
  XImage* screen = XGetImage(dpy, DefaultRootWindow(dpy), 1800, 1000, 120, 80, AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  int mismatches = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      const uint8_t* p = &image.pixels[static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x) * 4];
      const bool bgr = image.layout == platform::CapturedImage::Layout::bgrx;
      // Builds 0xRRGGBB from either channel order so it can be compared with XGetPixel's value.
      const unsigned long got = (static_cast<unsigned long>(p[bgr ? 2 : 0]) << 16) |
                                (static_cast<unsigned long>(p[1]) << 8) | p[bgr ? 0 : 2];
      // Inside the on-screen strip the capture must equal the screen's own pixel; everywhere else
      // it must be black.
      const unsigned long want = x < 120 && y < 80 ? (XGetPixel(screen, x, y) & 0xFFFFFF) : 0;
      // Every mismatch is counted, but only the first five are reported.
      if (got != want && ++mismatches <= 5) ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << " != " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Confirms the reference really shows the red window, so a match cannot come from two blank
  // reads agreeing.
  EXPECT_EQ(XGetPixel(screen, 10, 10) & 0xFFFFFF, 0xFF0000ul) << "the test's own window is on the screen";
  XDestroyImage(screen);
  XCloseDisplay(dpy);

  // Through the service the frame is the display's, scaled as any other.
  ScreenshotCaptureService service(display, capture);
  const auto frame = service.captureAndEncode();
  const double scale = ScreenshotCaptureService::scaleFor(400, 400);
  EXPECT_EQ(frame.width, ScreenshotCaptureService::outputSize(400, scale));
  EXPECT_EQ(frame.height, ScreenshotCaptureService::outputSize(300, scale));

  // Moves the monitor to (3000,3000), wholly past the screen, on the same service and capture
  // objects.
  ASSERT_EQ(std::system("xrandr --delmonitor KestruneOff >/dev/null 2>&1"), 0);
  ASSERT_EQ(std::system(("xrandr --setmonitor '*KestruneOff' 400/100x300/75+3000+3000 " + output +
                         " >/dev/null 2>&1").c_str()), 0);
  // The capture must throw CaptureError of kind captureFailed with the single sentence below;
  // returning a frame fails the test.
  try {
    service.captureAndEncode();
    ADD_FAILURE() << "a display wholly off the screen was captured";
  } catch (const ScreenshotCaptureService::CaptureError& e) {
    EXPECT_EQ(e.kind(), ScreenshotCaptureService::CaptureError::Kind::captureFailed);
    EXPECT_STREQ(e.what(), "The screen could not be captured: the main display lies wholly outside the X screen.");
  }
}

}  // namespace
}  // namespace kestrune
