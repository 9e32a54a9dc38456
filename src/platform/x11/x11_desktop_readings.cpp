#include "platform/x11/x11_desktop_readings.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/availability.h"
#include "platform/x11/error_trap.h"

namespace kestrune::platform::x11 {
namespace {

constexpr std::chrono::seconds kOwnerRereadWithoutEvents{1};

class X11DesktopReadings final : public DesktopReadings {
 public:
  ~X11DesktopReadings() override {
    if (connection_ != nullptr) XCloseDisplay(connection_);
  }

  bool compositingManagerRunning() override {
    std::lock_guard lock(mutex_);
    if (!connectLocked()) return false;
    if (fixesEventBase_ >= 0) {
      takeEventsLocked();
    } else if (std::chrono::steady_clock::now() - ownerReadAt_ >= kOwnerRereadWithoutEvents) {
      readOwnerLocked();
    }
    return compositing_;
  }

  ScreenCaptureProbe probeScreenCapture() override {
    if (waylandDesktop()) return ScreenCaptureProbe::unsupportedSession;
    std::lock_guard lock(mutex_);
    if (!connectLocked()) return ScreenCaptureProbe::unavailable;
    bool works = false;
    {
      ErrorTrap trap(connection_);
      XImage* pixel = XGetImage(connection_, DefaultRootWindow(connection_), 0, 0, 1, 1, AllPlanes, ZPixmap);
      works = pixel != nullptr && !trap.failed();
      if (pixel != nullptr) XDestroyImage(pixel);
    }
    if (fixesEventBase_ >= 0) takeEventsLocked();  // the grab read whatever had arrived
    return works ? ScreenCaptureProbe::works : ScreenCaptureProbe::unavailable;
  }

 private:
  bool connectLocked() {
    if (connection_ != nullptr) return true;
    if (sessionUnavailable()) return false;
    // A display that does not answer is asked again only after a pause.
    const auto now = std::chrono::steady_clock::now();
    if (triedAt_ && now - *triedAt_ < kOwnerRereadWithoutEvents) return false;
    triedAt_ = now;
    connection_ = XOpenDisplay(nullptr);
    if (connection_ == nullptr) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(connection_));
    selection_ = XInternAtom(connection_, name.c_str(), False);
    int errorBase = 0;
    if (XFixesQueryExtension(connection_, &fixesEventBase_, &errorBase)) {
      XFixesSelectSelectionInput(connection_, DefaultRootWindow(connection_), selection_,
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    } else {
      fixesEventBase_ = -1;
    }
    readOwnerLocked();  // after the selection of events, so no change falls between the two
    return true;
  }

  void readOwnerLocked() {
    compositing_ = XGetSelectionOwner(connection_, selection_) != None;
    ownerReadAt_ = std::chrono::steady_clock::now();
  }

  // Reads what the server has sent without waiting for more.
  void takeEventsLocked() {
    while (XPending(connection_) > 0) {
      XEvent event;
      XNextEvent(connection_, &event);
      if (event.type != fixesEventBase_ + XFixesSelectionNotify) continue;
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection != selection_) continue;
      compositing_ = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None;
    }
  }

  std::mutex mutex_;
  ::Display* connection_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> triedAt_;
  Atom selection_ = None;
  int fixesEventBase_ = -1;
  bool compositing_ = false;
  std::chrono::steady_clock::time_point ownerReadAt_{};
};

}  // namespace

std::unique_ptr<DesktopReadings> createDesktopReadings() { return std::make_unique<X11DesktopReadings>(); }

}  // namespace kestrune::platform::x11
