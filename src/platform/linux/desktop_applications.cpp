#include "platform/linux/desktop_applications.h"

#include <sys/stat.h>

#include <algorithm>

#include "foundation/text.h"
#include "platform/linux/process_launch.h"

namespace kestrune::platform::xdg {

std::string normalizedAppName(std::string_view name) {
  const std::u32string chars = text::toUTF32(text::lowercased(text::trimWhitespaceAndNewlines(name)));
  std::u32string out;
  bool space = false;
  for (char32_t c : chars) {
    if (text::isWhiteSpace(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += U' ';
    space = false;
    out += c;
  }
  return text::fromUTF32(out);
}

std::vector<DesktopApplications::Stamp> DesktopApplications::currentStamps(const std::vector<std::string>& dirs) const {
  std::vector<Stamp> out;
  out.reserve(dirs.size());
  for (const auto& dir : dirs) {
    struct stat st {};
    long long mtime = -1;
    if (::stat(dir.c_str(), &st) == 0) mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    out.push_back({dir, mtime});
  }
  return out;
}

void DesktopApplications::refreshLocked() {
  auto directories = applicationDirectories();
  auto locale = messagesLocale();
  if (loaded_ && directories == directories_ && locale == locale_) {
    std::vector<std::string> watched;
    for (const auto& s : stamps_) watched.push_back(s.path);
    if (currentStamps(watched) == stamps_) return;
  }
  std::vector<std::string> visited;
  entries_ = scanDesktopEntries(directories, localeVariants(locale), &visited);
  // Watch the roots (they may appear later) and every directory that was read.
  std::vector<std::string> watched = directories;
  for (auto& dir : visited) {
    if (std::find(watched.begin(), watched.end(), dir) == watched.end()) watched.push_back(std::move(dir));
  }
  stamps_ = currentStamps(watched);
  directories_ = std::move(directories);
  locale_ = std::move(locale);
  loaded_ = true;
}

std::vector<DesktopEntry> DesktopApplications::entries() {
  return withEntries([](const std::vector<DesktopEntry>& all) { return all; });
}

std::vector<InstalledApplication> DesktopApplications::installedApplications() {
  std::vector<InstalledApplication> out;
  for (auto& e : entries()) out.push_back({e.id, e.path, e.name, e.localizedName});
  return out;
}

std::optional<DesktopEntry> DesktopApplications::findById(std::string_view id) {
  return withEntries([&](const std::vector<DesktopEntry>& all) { return findByIdentifier(all, id); });
}

std::optional<DesktopEntry> DesktopApplications::findByName(std::string_view name) {
  return withEntries([&](const std::vector<DesktopEntry>& all) { return findByAppName(all, name); });
}

std::optional<DesktopEntry> DesktopApplications::findByPath(std::string_view path) {
  return withEntries([&](const std::vector<DesktopEntry>& all) -> std::optional<DesktopEntry> {
    for (const auto& e : all) {
      if (e.path == path) return e;
    }
    return std::nullopt;
  });
}

std::optional<DesktopEntry> DesktopApplications::findByWindowClass(std::string_view instance, std::string_view windowClass) {
  return withEntries([&](const std::vector<DesktopEntry>& all) -> std::optional<DesktopEntry> {
    for (std::string_view wanted : {windowClass, instance}) {
      if (wanted.empty()) continue;
      for (const auto& e : all) {
        if (e.startupWMClass && *e.startupWMClass == wanted) return e;
      }
    }
    for (std::string_view wanted : {windowClass, instance}) {
      if (wanted.empty()) continue;
      const std::string lowered = text::lowercased(wanted);
      for (const auto& e : all) {
        if (text::lowercased(e.id) == lowered) return e;
      }
    }
    return std::nullopt;
  });
}

LaunchResult DesktopApplications::launch(const DesktopEntry& entry) {
  auto argv = execArguments(entry);
  if (!argv) {
    LaunchResult result;
    result.explanation = "the application " + entry.id + " has no usable Exec line";
    return result;
  }
  if (entry.terminal) {
    // A terminal program started without a terminal would run unseen (or end at once).
    std::optional<std::string> terminal = findExecutableOnPath("x-terminal-emulator");
    if (!terminal) terminal = findExecutableOnPath("xterm");
    if (!terminal) {
      LaunchResult result;
      result.explanation = "the application " + entry.id + " needs a terminal and none is installed";
      return result;
    }
    argv->insert(argv->begin(), {*terminal, "-e"});
  }
  return spawnDetached(*argv, entry.workingDirectory);
}

LaunchResult DesktopApplications::launchById(std::string_view id) {
  if (auto entry = findById(id)) return launch(*entry);
  LaunchResult result;
  result.explanation = "no installed application has the identifier " + std::string(id);
  return result;
}

LaunchResult DesktopApplications::launchByPath(std::string_view path) {
  if (auto entry = findByPath(path)) return launch(*entry);
  LaunchResult result;
  result.explanation = "no installed application is described by " + std::string(path);
  return result;
}

LaunchResult DesktopApplications::launchByName(std::string_view name) {
  if (auto entry = findByName(name)) return launch(*entry);
  const std::string trimmed = text::trimWhitespaceAndNewlines(name);
  if (auto program = findExecutableOnPath(trimmed)) return spawnDetached({*program});
  LaunchResult result;
  result.explanation = "no installed application or program is named " + trimmed;
  return result;
}

}  // namespace kestrune::platform::xdg
