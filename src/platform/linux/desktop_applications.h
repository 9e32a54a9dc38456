#pragma once

// The installed applications of the XDG application directories, kept current (the directories
// are read again when the search path or a directory's modification time changes), with the
// lookups and launches that the workspace offers. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/desktop_entries.h"
#include "platform/workspace.h"

namespace kestrune::platform::xdg {

// Trimmed, lower-cased, runs of inner white space collapsed to one space.
std::string normalizedAppName(std::string_view name);

class DesktopApplications {
 public:
  std::vector<DesktopEntry> entries();
  std::vector<InstalledApplication> installedApplications();

  // Exact id first, then the first id that is equal ignoring case.
  std::optional<DesktopEntry> findById(std::string_view id);
  // The first entry whose Name, localized Name or id equals the name (both normalised).
  std::optional<DesktopEntry> findByName(std::string_view name);
  std::optional<DesktopEntry> findByPath(std::string_view path);

  // The entry that a window with this WM_CLASS belongs to: StartupWMClass equal to the class,
  // then to the instance; else the id equal (ignoring case) to the class, then to the instance.
  std::optional<DesktopEntry> findByWindowClass(std::string_view instance, std::string_view windowClass);

  static LaunchResult launch(const DesktopEntry& entry);
  LaunchResult launchById(std::string_view id);
  LaunchResult launchByPath(std::string_view path);
  LaunchResult launchByName(std::string_view name);

 private:
  struct Stamp {
    std::string path;
    long long mtime = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::vector<Stamp> currentStamps(const std::vector<std::string>& dirs) const;
  void refreshLocked();

  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<std::string> directories_;
  std::string locale_;
  std::vector<Stamp> stamps_;
  std::vector<DesktopEntry> entries_;
};

}  // namespace kestrune::platform::xdg
