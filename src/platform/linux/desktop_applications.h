#pragma once

// The installed applications of the XDG application directories, kept current (the directories
// are read again when the search path or a directory's modification time changes), with the
// lookups and launches that the workspace offers. Thread-safe.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text.h"
#include "platform/linux/desktop_entries.h"
#include "platform/workspace.h"

namespace kestrune::platform::xdg {

// Trimmed, lower-cased, runs of inner white space collapsed to one space.
std::string normalizedAppName(std::string_view name);

// Over anything with `id`, `name` and `localizedName` (desktop entries, installed applications):
// the item with exactly this id, else the first whose id is equal ignoring case.
template <class Item>
std::optional<Item> findByIdentifier(const std::vector<Item>& items, std::string_view id) {
  if (id.empty()) return std::nullopt;
  for (const auto& item : items) {
    if (item.id == id) return item;
  }
  const std::string lowered = text::lowercased(id);
  for (const auto& item : items) {
    if (text::lowercased(item.id) == lowered) return item;
  }
  return std::nullopt;
}

// The first item whose Name, localized Name or id equals the name, all normalised.
template <class Item>
std::optional<Item> findByAppName(const std::vector<Item>& items, std::string_view name) {
  const std::string wanted = normalizedAppName(name);
  if (wanted.empty()) return std::nullopt;
  for (const auto& item : items) {
    if (normalizedAppName(item.name) == wanted || normalizedAppName(item.id) == wanted ||
        (item.localizedName && normalizedAppName(*item.localizedName) == wanted))
      return item;
  }
  return std::nullopt;
}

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
  // Runs f on the current entries under the lock, without copying them.
  template <class F>
  auto withEntries(F&& f) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return f(entries_);
  }

  std::mutex mutex_;
  bool loaded_ = false;
  std::vector<std::string> directories_;
  std::string locale_;
  std::vector<Stamp> stamps_;
  std::vector<DesktopEntry> entries_;
};

}  // namespace kestrune::platform::xdg
