// Every desktop facility says why it cannot work in a session without a usable X display, and
// none of its calls crash for it. The session check decides Wayland versus no display at all.

#include "platform/availability.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_workspace.h"

namespace kestrune::platform {
namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(Availability, FacilitiesReportWhyTheyCannotWorkHere) {
  struct Case {
    const char* display;
    const char* wayland;
    std::optional<Unavailable> session;
    Unavailable expected;
  };
  const Case cases[] = {
      {nullptr, "wayland-0", Unavailable::waylandSession, Unavailable::waylandSession},
      {"", "wayland-0", Unavailable::waylandSession, Unavailable::waylandSession},
      {nullptr, nullptr, Unavailable::noDisplay, Unavailable::noDisplay},
      // An X display is named but does not answer.
      {":9876", "wayland-0", std::nullopt, Unavailable::noDisplay},
  };
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrune-test-bus");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("DISPLAY=") + (c.display ? c.display : "(unset)") +
                 " WAYLAND_DISPLAY=" + (c.wayland ? c.wayland : "(unset)"));
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(sessionUnavailable(), c.session);

    auto input = createX11Input();
    EXPECT_EQ(input->unavailable(), c.expected);
    EXPECT_EQ(input->createEventSource(), nullptr);
    EXPECT_FALSE(input->pointerLocation());

    auto capture = createX11ScreenCapture(nullptr);
    EXPECT_EQ(capture->unavailable(), c.expected);
    try {
      capture->captureMainDisplay();
      ADD_FAILURE() << "captured without a display";
    } catch (const ScreenCaptureError& e) {
      EXPECT_EQ(e.kind(), c.expected == Unavailable::waylandSession ? ScreenCaptureError::Kind::unsupportedSession
                                                                    : ScreenCaptureError::Kind::noDisplay);
    }

    auto workspace = createX11Workspace();
    EXPECT_EQ(workspace->unavailable(), c.expected);
    EXPECT_FALSE(workspace->frontmostApplication());

    auto accessibility = createAtspiAccessibility();
    EXPECT_EQ(accessibility->unavailable(), c.expected);
    EXPECT_FALSE(accessibility->isProcessTrusted());
  }
}

}  // namespace
}  // namespace kestrune::platform
