#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/x11/x11_screen_capture.h"

#include "platform/availability.h"
#include "platform/x11/error_trap.h"

namespace kestrune::platform {
namespace {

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
    const uint32_t id = display_ ? display_->mainDisplayID() : 0;
    Rect bounds = display_ ? display_->displayBounds(id) : Rect{};
    const int screen = DefaultScreen(conn_);
    const Window root = RootWindow(conn_, screen);
    if (!(bounds.width > 0 && bounds.height > 0) || !std::isfinite(bounds.x) || !std::isfinite(bounds.y)) {
      bounds = Rect{0, 0, static_cast<double>(DisplayWidth(conn_, screen)), static_cast<double>(DisplayHeight(conn_, screen))};
    }
    const int x = static_cast<int>(bounds.x);
    const int y = static_cast<int>(bounds.y);
    const int w = static_cast<int>(bounds.width);
    const int h = static_cast<int>(bounds.height);
    if (w <= 0 || h <= 0) throw ScreenCaptureError(ScreenCaptureError::Kind::noDisplay, "the display has no pixels");

    Visual* visual = DefaultVisual(conn_, screen);
    const int depth = DefaultDepth(conn_, screen);
    if (depth != 24 && depth != 32)
      throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "unsupported display depth");

    XImage* image = nullptr;
    bool viaShm = false;
    if (useShm_ && prepareShm(visual, depth, w, h)) {
      x11::ErrorTrap trap(conn_);
      const Bool ok = XShmGetImage(conn_, root, shmImage_, x, y, AllPlanes);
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
      image = XGetImage(conn_, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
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
    out.pixels.resize(out.stride * static_cast<std::size_t>(h));
    const bool standardOrder = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                               image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF &&
                               image->byte_order == LSBFirst;
    if (standardOrder) {
      out.layout = CapturedImage::Layout::bgrx;
      for (int row = 0; row < h; ++row) {
        std::memcpy(&out.pixels[static_cast<std::size_t>(row) * out.stride],
                    image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line, out.stride);
      }
    } else {
      out.layout = CapturedImage::Layout::rgbx;
      for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
          const unsigned long p = XGetPixel(image, col, row);
          uint8_t* d = &out.pixels[static_cast<std::size_t>(row) * out.stride + static_cast<std::size_t>(col) * 4];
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
};

}  // namespace

std::unique_ptr<ScreenCapture> createX11ScreenCapture(std::shared_ptr<Display> display) {
  return std::make_unique<X11ScreenCapture>(std::move(display));
}

}  // namespace kestrune::platform
