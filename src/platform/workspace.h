#pragma once

// The desktop's applications: which one is frontmost, which are running, bringing one forward,
// and the installed ones with the means to start them.
//
// Running applications are processes that own managed top-level windows. Installed applications
// are desktop entries; an application's "bundle identifier" is its desktop-file id without the
// ".desktop" suffix (for example "org.gnome.Calculator"), and its "URL" is the path of that
// desktop file. This program's own process is never reported as a running application.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/availability.h"

namespace kestrune::platform {

enum class ActivationPolicy {
  regular = 0,     // owns an ordinary window that appears in task lists
  accessory = 1,   // owns only other managed windows (dialogs, utility or skip-taskbar windows)
  prohibited = 2,  // owns no managed window
};

struct RunningApplication {
  int32_t pid = 0;
  // As the system reports them (untrimmed); absent when unknown.
  std::optional<std::string> localizedName{};
  std::optional<std::string> bundleIdentifier{};
  ActivationPolicy activationPolicy = ActivationPolicy::regular;
  // Owns the active window.
  bool isActive = false;
  bool operator==(const RunningApplication&) const = default;
};

// One installed application (a desktop entry of type Application that is not hidden).
struct InstalledApplication {
  std::string id;    // desktop-file id without ".desktop"
  std::string path;  // absolute path of the desktop file
  std::string name;  // Name
  std::optional<std::string> localizedName{};  // Name for the user's message locale, when present
  bool operator==(const InstalledApplication&) const = default;
};

// The outcome of starting a program. On success `pid` is the started process (for an
// application that runs in a terminal, the terminal emulator's); on failure `explanation` says
// why, in one line.
struct LaunchResult {
  bool started = false;
  int32_t pid = 0;
  std::string explanation;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The application owning the active window, read afresh; absent when no window is active or
  // its owner cannot be told. May be this program itself, which then carries
  // kOwnBundleIdentifier.
  virtual std::optional<RunningApplication> frontmostApplication() = 0;

  // The running applications in the system's order (first managed window first), this
  // program's own process excluded.
  virtual std::vector<RunningApplication> runningApplications() = 0;

  // Asks the window manager to activate the application's most recently used window. True
  // when the request was sent; whether it takes effect shows only in later frontmost readings.
  virtual bool activate(int32_t pid) = 0;

  // Every installed application, in search-path order (the first directory that holds an id
  // wins it).
  virtual std::vector<InstalledApplication> installedApplications() = 0;

  // Path of the desktop file for a bundle identifier: matched exactly, then case-insensitively.
  virtual std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) = 0;

  // Starts the application described by the desktop file at `url`, detached from this process.
  virtual LaunchResult openApplication(const std::string& url) = 0;

  // Starts the installed application with this bundle identifier (exact, then case-insensitive).
  virtual LaunchResult launchApplication(std::string_view bundleIdentifier) = 0;

  // Starts the installed application with this name (compared trimmed, lower-cased, inner
  // white space collapsed; Name, localized Name or id), else the program on PATH with exactly
  // this file name, without arguments.
  virtual LaunchResult launchApplicationNamed(std::string_view name) = 0;

  // The bundle identifier of this program itself.
  virtual std::optional<std::string> ownBundleIdentifier() = 0;

  // Why the running applications cannot be read here (see platform/availability.h); then there
  // is no frontmost and no running application and activation is refused. Installed
  // applications and launching work regardless.
  virtual std::optional<Unavailable> unavailable() { return std::nullopt; }
};

// The desktop-file id of this program.
inline constexpr std::string_view kOwnBundleIdentifier = "kestrune";

// What a frontmost wait looks for; a reading matches when any given part matches: the same
// process, the same bundle identifier or the same name (both compared trimmed and lower-cased).
struct FrontmostTarget {
  std::optional<int32_t> pid{};
  std::optional<std::string> bundleIdentifier{};
  std::optional<std::string> name{};

  static FrontmostTarget process(int32_t pid) { return {pid, std::nullopt, std::nullopt}; }
  static FrontmostTarget application(std::optional<std::string> name, std::optional<std::string> bundleIdentifier) {
    return {std::nullopt, std::move(bundleIdentifier), std::move(name)};
  }
};

bool frontmostMatches(const RunningApplication& app, const FrontmostTarget& target);

// Windows appear and take focus asynchronously (tens to a few hundred milliseconds after a
// launch or an activation request). Reads the frontmost application until it matches the target,
// the limit passes or stop is requested; returns the matching reading, else absent.
std::optional<RunningApplication> waitUntilFrontmost(Workspace& workspace, const FrontmostTarget& target,
                                                     Duration limit, std::stop_token stop,
                                                     Sleeper& sleeper = Sleeper::real(),
                                                     const Clock& clock = Clock::system());

}  // namespace kestrune::platform
