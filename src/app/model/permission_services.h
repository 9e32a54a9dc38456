#pragma once

// The two permissions the assistant needs on the desktop, as the window and the permission
// prompts see them. "Accessibility": synthetic input (XTest) is available and the session's
// accessibility bus is switched on. "Screen recording": this is an X11 session in which a grab of
// one pixel of the main display works; nothing can be granted, and a Wayland session cannot be
// read at all.

#include <functional>
#include <string_view>

namespace kestrune {

enum class ScreenCaptureAccess {
  granted,             // a grab works
  unsupportedSession,  // a Wayland session: screens cannot be read
  unavailable,         // no display, or the display server refuses the grab
};

// Readings and the one switch of the session. Any thread; every call may block (D-Bus, X11), so
// none is ever made on the GUI thread.
class PermissionChecks {
 public:
  virtual ~PermissionChecks() = default;
  virtual bool isAccessibilityTrusted() = 0;
  // Switches the session's accessibility bus on; true when it is on afterwards.
  virtual bool enableAccessibility() = 0;
  virtual ScreenCaptureAccess screenCaptureAccess() = 0;
  // Whether a terminal emulator for visible shell commands is installed.
  virtual bool terminalEmulatorFound() = 0;
};

enum class PermissionHelpTopic {
  accessibility,              // how to switch accessibility on, and why
  screenRecording,            // screen capture of an X11 session
  screenRecordingUnsupported  // a Wayland session cannot be captured
};

// The window's own permission dialogs and help, in place of the system's prompts and settings
// panes. GUI thread only. A dialog or help that is already shown is raised, not shown twice.
class PermissionDialogs {
 public:
  virtual ~PermissionDialogs() = default;
  // Asks whether to switch the desktop's accessibility on; `answer` runs on the GUI thread with
  // true when the user agreed. While the question is shown a new one only raises it.
  virtual void askToEnableAccessibility(std::function<void(bool agreed)> answer) = 0;
  // The outcome of the switch: on (applications started earlier may need a restart to be seen)
  // or not.
  virtual void showAccessibilityOutcome(bool enabled) = 0;
  virtual void showHelp(PermissionHelpTopic topic) = 0;
};

// The texts of those dialogs.
namespace permission_texts {
inline constexpr std::string_view accessibilityQuestionTitle = "Turn on accessibility?";
inline constexpr std::string_view accessibilityQuestion =
    "Kestrune reads the windows of other applications and types and clicks for you through the "
    "desktop's accessibility service. Turn it on now?";
inline constexpr std::string_view accessibilityAgree = "Turn On";
inline constexpr std::string_view accessibilityDecline = "Not Now";
inline constexpr std::string_view accessibilityEnabled =
    "Accessibility is on. Applications that were already running may need a restart before "
    "Kestrune can see them.";
inline constexpr std::string_view accessibilityNotEnabled =
    "Accessibility could not be turned on. Kestrune needs an X11 session with the XTEST extension "
    "and the accessibility bus (at-spi2-core).";
inline constexpr std::string_view accessibilityHelp =
    "Kestrune needs two things to act for you: synthetic input through the X server's XTEST "
    "extension, and the desktop's accessibility bus switched on. Press Enable to turn the bus on, "
    "or turn on assistive technologies in your desktop's accessibility settings. Applications "
    "started before may need a restart.";
inline constexpr std::string_view screenRecordingHelp =
    "Kestrune takes screenshots of the main monitor through the X server; there is nothing to "
    "grant. If capturing fails, make sure Kestrune runs in an X11 session with DISPLAY set.";
inline constexpr std::string_view screenRecordingUnsupportedHelp =
    "This is a Wayland session. Kestrune can neither capture the screen nor send input here. "
    "Log out and choose an X11 (Xorg) session at the login screen.";
}  // namespace permission_texts

}  // namespace kestrune
