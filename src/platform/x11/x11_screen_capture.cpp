#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/x11/x11_screen_capture.h"

#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "platform/availability.h"
#include "platform/x11/error_trap.h"

namespace kestrune::platform {
namespace {

// X coordinates and sizes are 16-bit; anything beyond is not a real monitor.
constexpr double kMaxCoordinate = 32767;

class X11ScreenCapture final : public ScreenCapture {
 public:
  explicit X11ScreenCapture(std::shared_ptr<Display> display) : display_(std::move(display)) {}
  ~X11ScreenCapture() override {
    releaseShm();
    if (conn_ != nullptr) XCloseDisplay(conn_);
  }

  CapturedImage captureMainDisplay() override {
    CapturedImage out;
    captureMainDisplayInto(out);
    return out;
  }

  void captureMainDisplayInto(CapturedImage& out) override {
    std::lock_guard lock(mutex_);
    ensureConnection();
    const int screen = DefaultScreen(conn_);
    const Window root = RootWindow(conn_, screen);
    const Rect screenBounds = rootBounds(root, screen);
    // One reading of the layout for the whole grab: the rectangle and the width in points that
    // scales the frame come from the same moment.
    const MainDisplay main = display_ ? display_->mainDisplay() : MainDisplay{};
    Rect bounds = main.bounds;
    if (!(bounds.width >= 1 && bounds.height >= 1) || !std::isfinite(bounds.x) || !std::isfinite(bounds.y) ||
        !std::isfinite(bounds.width) || !std::isfinite(bounds.height) || std::fabs(bounds.x) > kMaxCoordinate ||
        std::fabs(bounds.y) > kMaxCoordinate || bounds.width > kMaxCoordinate || bounds.height > kMaxCoordinate) {
      bounds = screenBounds;
    }
    const int x = static_cast<int>(bounds.x);
    const int y = static_cast<int>(bounds.y);
    const int w = static_cast<int>(bounds.width);
    const int h = static_cast<int>(bounds.height);
    if (w <= 0 || h <= 0) throw ScreenCaptureError(ScreenCaptureError::Kind::noDisplay, "the display has no pixels");

    // A monitor may reach past the edges of the X screen (xrandr --setmonitor allows it); the
    // server refuses a grab outside the root window, so only the part on the screen is read.
    const int sw = static_cast<int>(screenBounds.width);
    const int sh = static_cast<int>(screenBounds.height);
    const int gx0 = std::max(x, 0), gy0 = std::max(y, 0);
    const int gx1 = std::min(x + w, sw), gy1 = std::min(y + h, sh);
    if (gx1 <= gx0 || gy1 <= gy0)
      throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed,
                               "the main display lies wholly outside the X screen");
    const int gw = gx1 - gx0, gh = gy1 - gy0;
    const bool partial = gw != w || gh != h;
    if (partial) reportPartial(x, y, w, h, gx0, gy0, gw, gh);

    Visual* visual = DefaultVisual(conn_, screen);
    const int depth = DefaultDepth(conn_, screen);
    if (depth != 24 && depth != 32)
      throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "unsupported display depth");

    XImage* image = nullptr;
    bool viaShm = false;
    if (useShm_ && prepareShm(visual, depth, gw, gh)) {
      x11::ErrorTrap trap(conn_);
      const Bool ok = XShmGetImage(conn_, root, shmImage_, gx0, gy0, AllPlanes);
      if (ok && !trap.failed()) {
        image = shmImage_;
        viaShm = true;
      } else {
        useShm_ = false;  // e.g. a remote server: the plain path works everywhere
        releaseShm();
      }
    }
    if (image == nullptr) {
      x11::ErrorTrap trap(conn_);
      image = XGetImage(conn_, root, gx0, gy0, static_cast<unsigned>(gw), static_cast<unsigned>(gh), AllPlanes,
                        ZPixmap);
      if (trap.failed() && image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
      }
      if (image == nullptr)
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "the X server refused the screen grab");
    }

    out.width = w;
    out.height = h;
    out.stride = static_cast<std::size_t>(w) * 4;
    out.displayBounds = bounds;
    out.pixels.resize(out.stride * static_cast<std::size_t>(h));
    // The part off the screen is black.
    if (partial) std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{0});
    const std::size_t offsetX = static_cast<std::size_t>(gx0 - x) * 4;
    const std::size_t offsetY = static_cast<std::size_t>(gy0 - y);
    const std::size_t rowBytes = static_cast<std::size_t>(gw) * 4;
    const bool standardOrder = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                               image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF &&
                               image->byte_order == LSBFirst;
    if (standardOrder) {
      out.layout = CapturedImage::Layout::bgrx;
      for (int row = 0; row < gh; ++row) {
        std::memcpy(&out.pixels[(offsetY + static_cast<std::size_t>(row)) * out.stride + offsetX],
                    image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line, rowBytes);
      }
    } else {
      out.layout = CapturedImage::Layout::rgbx;
      for (int row = 0; row < gh; ++row) {
        for (int col = 0; col < gw; ++col) {
          const unsigned long p = XGetPixel(image, col, row);
          uint8_t* d = &out.pixels[(offsetY + static_cast<std::size_t>(row)) * out.stride + offsetX +
                                   static_cast<std::size_t>(col) * 4];
          d[0] = channel(p, image->red_mask);
          d[1] = channel(p, image->green_mask);
          d[2] = channel(p, image->blue_mask);
          d[3] = 0xFF;
        }
      }
    }
    if (!viaShm) XDestroyImage(image);
  }

  static uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }

  std::optional<Unavailable> unavailable() override {
    std::lock_guard lock(mutex_);
    try {
      ensureConnection();
    } catch (const ScreenCaptureError& e) {
      return e.kind() == ScreenCaptureError::Kind::unsupportedSession ? Unavailable::waylandSession
                                                                      : Unavailable::noDisplay;
    }
    return std::nullopt;
  }

 private:
  // The root window's size as the server has it now (the connection's cached screen size goes
  // stale when the screen is resized).
  Rect rootBounds(Window root, int screen) {
    Window rootReturn = 0;
    int rx = 0, ry = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(conn_, root, &rootReturn, &rx, &ry, &width, &height, &border, &depth) && width > 0 && height > 0)
      return Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
    return Rect{0, 0, static_cast<double>(DisplayWidth(conn_, screen)), static_cast<double>(DisplayHeight(conn_, screen))};
  }

  // Said once per layout, not on every frame of it.
  void reportPartial(int x, int y, int w, int h, int gx, int gy, int gw, int gh) {
    const std::array<int, 8> layout{x, y, w, h, gx, gy, gw, gh};
    if (lastPartial_ == layout) return;
    lastPartial_ = layout;
    const auto t = [](int v) { return numbers::integerText(static_cast<long long>(v)); };
    diagnostic(LogChannel::s, "screen capture: the main display " + t(w) + "x" + t(h) + "+" + t(x) + "+" + t(y) +
                                  " reaches past the X screen; only its " + t(gw) + "x" + t(gh) + " pixels at " +
                                  t(gx) + "," + t(gy) + " are read, the rest of the frame is black");
  }

  void ensureConnection() {
    if (conn_ != nullptr) return;
    if (sessionUnavailable() == Unavailable::waylandSession)
      throw ScreenCaptureError(ScreenCaptureError::Kind::unsupportedSession,
                               "screen capture needs an X11 session; this is a Wayland session");
    conn_ = XOpenDisplay(nullptr);
    if (conn_ == nullptr) throw ScreenCaptureError(ScreenCaptureError::Kind::noDisplay, "cannot open the X display");
    useShm_ = XShmQueryExtension(conn_) == True;
  }

  bool prepareShm(Visual* visual, int depth, int w, int h) {
    if (shmImage_ != nullptr && shmWidth_ == w && shmHeight_ == h) return true;
    releaseShm();
    shmImage_ = XShmCreateImage(conn_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shmInfo_,
                                static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (shmImage_ == nullptr) return false;
    const std::size_t bytes = static_cast<std::size_t>(shmImage_->bytes_per_line) * static_cast<std::size_t>(h);
    shmInfo_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmInfo_.shmid < 0) {
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      return false;
    }
    shmInfo_.shmaddr = shmImage_->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
    shmInfo_.readOnly = False;
    bool attachFailed = false;
    Bool attached = False;
    {
      x11::ErrorTrap trap(conn_);
      attached = XShmAttach(conn_, &shmInfo_);
      attachFailed = trap.failed();
    }
    // Marked for removal now: the segment goes away with the last detach, also after a crash.
    shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
    if (!attached || attachFailed || shmInfo_.shmaddr == reinterpret_cast<char*>(-1)) {
      if (shmInfo_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shmInfo_.shmaddr);
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      return false;
    }
    shmAttached_ = true;
    shmWidth_ = w;
    shmHeight_ = h;
    return true;
  }

  void releaseShm() {
    if (shmImage_ == nullptr) return;
    if (shmAttached_) {
      XShmDetach(conn_, &shmInfo_);
      XSync(conn_, False);
    }
    shmdt(shmInfo_.shmaddr);
    shmImage_->data = nullptr;
    XDestroyImage(shmImage_);
    shmImage_ = nullptr;
    shmAttached_ = false;
  }

  std::mutex mutex_;
  std::shared_ptr<Display> display_;
  ::Display* conn_ = nullptr;
  bool useShm_ = false;
  XImage* shmImage_ = nullptr;
  XShmSegmentInfo shmInfo_{};
  bool shmAttached_ = false;
  int shmWidth_ = 0;
  int shmHeight_ = 0;
  std::optional<std::array<int, 8>> lastPartial_;
};

}  // namespace

std::unique_ptr<ScreenCapture> createX11ScreenCapture(std::shared_ptr<Display> display) {
  return std::make_unique<X11ScreenCapture>(std::move(display));
}

}  // namespace kestrune::platform
