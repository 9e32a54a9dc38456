// The X11 and AT-SPI back ends used from several threads at once, as the run thread, the
// screenshot session, the scroll-context thread and the trust check use them: capture, input,
// workspace, display geometry and trust calls side by side, and X error traps on connections
// that change threads. Runs under the thread sanitizer inside the virtual desktop.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/error_trap.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_workspace.h"

// Xlib last: its macros clash with the test framework.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace kestrune::platform {
namespace {

bool haveDesktop() { return std::getenv("DISPLAY") != nullptr; }

// A request on a window that does not exist fails with BadWindow; no reply is waited for.
void provokeError(::Display* display) {
  XMapWindow(display, 0x3fffffff);
}

TEST(X11Concurrency, XlibIsSetUpForThreadsBeforeAnyConnection) {
  if (!haveDesktop()) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Xlib gives a connection its lock only when XInitThreads ran before it was opened.
  EXPECT_NE(display->lock, nullptr);
  XCloseDisplay(display);
}

TEST(X11Concurrency, CaptureInputWorkspaceAndTrustRunSideBySide) {
  if (!haveDesktop()) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  std::shared_ptr<Display> display = createX11Display();
  auto accessibility = createAtspiAccessibility(display);
  auto input = createX11Input();
  auto sharedWorkspace = createX11Workspace();
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;

  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      auto capture = createX11ScreenCapture(display);
      CapturedImage image;
      for (int i = 0; i < kRounds; ++i) {
        try {
          capture->captureMainDisplayInto(image);
          if (image.width <= 0 || image.height <= 0) ++failures;
        } catch (const ScreenCaptureError&) {
          ++failures;
        }
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      auto source = input->createEventSource();
      if (!source) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        if (!source->warpPointer(Point{10.0 + t * 100 + i, 10.0 + i})) ++failures;
        if (!input->pointerLocation()) ++failures;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      auto own = createX11Workspace();
      for (int i = 0; i < kRounds; ++i) {
        (void)own->frontmostApplication();
        (void)sharedWorkspace->runningApplications();
        if (own->unavailable()) ++failures;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (display->mainDisplayID() == 0) ++failures;
      (void)accessibility->isProcessTrusted();
      if (input->unavailable()) ++failures;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(X11Concurrency, ErrorTrapsOnSeveralThreadsEachCollectTheirOwnErrors) {
  if (!haveDesktop()) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  constexpr int kThreads = 4;
  constexpr int kRounds = 30;
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ::Display* display = XOpenDisplay(nullptr);
      if (display == nullptr) {
        ++missed;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        x11::ErrorTrap trap(display);
        provokeError(display);
        if (!trap.failed()) ++missed;
        if (trap.failed()) ++missed;  // nothing new since
      }
      XCloseDisplay(display);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missed.load(), 0);
}

// A connection guarded by its owner's lock may be used by one thread after another while a trap
// set on it lives: an error of the connection belongs to that trap whichever thread sends the
// request and reads the error, and never reaches Xlib's default handler (which ends the process).
TEST(X11Concurrency, AnErrorReadOnAnotherThreadReachesTheConnectionsTrap) {
  if (!haveDesktop()) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  std::mutex owner;
  {
    x11::ErrorTrap trap(display);
    std::thread other([&] {
      std::lock_guard lock(owner);
      provokeError(display);
      XSync(display, False);
    });
    other.join();
    EXPECT_TRUE(trap.sawError());
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace kestrune::platform
