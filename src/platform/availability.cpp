/*
 * Decides from environment variables alone whether an X11 session is present, and gives each
 * Unavailable reason a short text. sessionUnavailable looks only at DISPLAY and WAYLAND_DISPLAY;
 * waylandDesktop also reads XDG_SESSION_TYPE.
 */
#include "platform/availability.h"

#include <cstdlib>

namespace kestrune::platform {

namespace {
// A variable that is set but empty counts as unset, so DISPLAY="" gives noDisplay.
bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
}  // namespace

std::string_view unavailableText(Unavailable reason) {
  switch (reason) {
    case Unavailable::noDisplay: return "no X display";
    case Unavailable::waylandSession: return "a Wayland session without an X display";
    case Unavailable::noInputInjection: return "the X server offers no synthetic input (XTEST)";
    case Unavailable::noAccessibilityBus: return "no accessibility bus, or accessibility is switched off";
  }
  // Reached only for a value outside the enum.
  return "unavailable";
}

std::optional<Unavailable> sessionUnavailable() {
  if (isSet("DISPLAY")) return std::nullopt;
  return isSet("WAYLAND_DISPLAY") ? Unavailable::waylandSession : Unavailable::noDisplay;
}

bool waylandDesktop() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  // Example: with XDG_SESSION_TYPE and DISPLAY unset and WAYLAND_DISPLAY set, this gives true;
  // with DISPLAY set it gives false.
  return sessionUnavailable() == Unavailable::waylandSession;
}

}  // namespace kestrune::platform
