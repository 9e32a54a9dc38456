// The permission readings on a real X display with the accessibility bus: the one-pixel grab,
// the session kinds that cannot be captured, the bus switch and the terminal lookup.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/model/desktop_permission_checks.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/desktop.h"
#include "platform/linux/linux_process.h"

namespace kestrune {
namespace {

// Sets or unsets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  // set saves a name's value only the first time that name is set in this scope. A later set of
  // the same name therefore still restores the value from before the scope, not the value in
  // between. A null value means the variable is removed.
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // std::nullopt marks a variable that was not set at all, so the destructor removes it
      // instead of setting it to an empty string.
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Each name is saved once, so the order of restoring (alphabetical, from the map) cannot change
  // the outcome.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Whether one of the given emulators is installed, as the platform asks it of its own list.
std::function<bool()> terminalsFound(std::vector<platform::TerminalEmulator> terminals) {
  // The list is moved into the lambda, so the returned function does not depend on the caller's
  // vector. Entries with an empty program are skipped before any lookup.
  return [terminals = std::move(terminals)] {
    for (const platform::TerminalEmulator& terminal : terminals) {
      // Returns at the first emulator found. For the list {"no-such-terminal-kestrune", "sh"}, the
      // first lookup misses and sh on the PATH makes the result true.
      if (!terminal.program.empty() && platform::findProgram(terminal.program)) return true;
    }
    return false;
  };
}

// Only the session type is forced. The display itself comes from the inherited DISPLAY, so a
// reachable X server is needed.
TEST(PermissionChecksDesktop, OnePixelOfAnX11DisplayCanBeGrabbed) {
  ScopedEnvironment env;
  env.set("XDG_SESSION_TYPE", "x11");
  EXPECT_EQ(platform::createDesktopReadings()->probeScreenCapture(), platform::ScreenCaptureProbe::works);
}

TEST(PermissionChecksDesktop, WaylandSessionsAndMissingDisplaysCannotBeCaptured) {
  struct Case {
    const char* name;
    const char* display;
    const char* wayland;
    const char* sessionType;
    platform::ScreenCaptureProbe expected;
  };
  // The real display is needed for the first case, where an X server is reachable but the session
  // says Wayland. The assertion stops the test when there is none.
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  const Case cases[] = {
      {"a Wayland session beside an X server", display, "wayland-0", "wayland",
       platform::ScreenCaptureProbe::unsupportedSession},
      {"Wayland without an X display", nullptr, "wayland-0", nullptr, platform::ScreenCaptureProbe::unsupportedSession},
      {"no display at all", nullptr, nullptr, nullptr, platform::ScreenCaptureProbe::unavailable},
      {"a display nobody serves", ":487", nullptr, "x11", platform::ScreenCaptureProbe::unavailable},
  };
  // Each case has its own ScopedEnvironment, so one case's variables are put back before the next
  // case sets its own. A null field removes that variable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment env;
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.wayland);
    env.set("XDG_SESSION_TYPE", c.sessionType);
    EXPECT_EQ(platform::createDesktopReadings()->probeScreenCapture(), c.expected);
  }
}

TEST(PermissionChecksDesktop, TheSessionReadingsOfTheVirtualDesktop) {
  ScopedEnvironment env;
  env.set("XDG_SESSION_TYPE", "x11");
  auto accessibility = platform::createAtspiAccessibility();
  auto readings = platform::createDesktopReadings();
  // The probe lambda captures readings by reference, so readings must outlive checks; both live to
  // the end of this scope.
  DesktopPermissionChecks checks(*accessibility, [&] { return readings->probeScreenCapture(); },
                                 terminalsFound({{"no-such-terminal-kestrune", {"-e"}}, {"sh", {"-c"}}}));
  // The trust reading below is only expected to hold after this call has switched the bus on.
  EXPECT_TRUE(checks.enableAccessibility());
  EXPECT_TRUE(checks.isAccessibilityTrusted());  // XTest and the bus switched on
  EXPECT_EQ(checks.screenCaptureAccess(), ScreenCaptureAccess::granted);
  EXPECT_TRUE(checks.terminalEmulatorFound());

  // Shares the accessibility object, but the probe is stubbed to an unsupported session and only
  // the missing terminal is listed, so both readings come out negative.
  DesktopPermissionChecks none(*accessibility, [] { return platform::ScreenCaptureProbe::unsupportedSession; },
                               terminalsFound({{"no-such-terminal-kestrune", {"-e"}}}));
  EXPECT_FALSE(none.terminalEmulatorFound());
  EXPECT_EQ(none.screenCaptureAccess(), ScreenCaptureAccess::unsupportedSession);
}

}  // namespace
}  // namespace kestrune
