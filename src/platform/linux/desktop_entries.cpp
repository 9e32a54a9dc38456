#include "platform/linux/desktop_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace kestrune::platform::xdg {

namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  return std::string(fallback);
}

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) out.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool parseBool(std::string_view value) { return value == "true" || value == "1"; }

constexpr std::string_view kSuffix = ".desktop";
constexpr int kMaxDepth = 4;
constexpr std::size_t kMaxEntrySize = 1024 * 1024;

struct ScanState {
  const std::vector<std::string>& locales;
  std::set<std::string> claimed;
  std::vector<DesktopEntry> entries;
  std::vector<std::string>* visited;
  // Device and inode of every directory read: a link back up the tree is read once.
  std::set<std::pair<dev_t, ino_t>> seenDirectories;
};

// The contents of an entry: opened without blocking (a FIFO would wait for a writer for good),
// only a regular file once links are followed, and at most kMaxEntrySize bytes, which no real
// entry comes near. Nothing for anything else.
std::optional<std::string> readEntryFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxEntrySize)) {
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
      if (filled == text.size()) break;
    }
    // A file that grew past the bound while it was read is refused as well.
    if (filled <= kMaxEntrySize) {
      text.resize(filled);
      out = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

void scanDirectory(const fs::path& dir, const std::string& idPrefix, int depth, ScanState& state) {
  std::error_code ec;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!state.seenDirectories.insert({st.st_dev, st.st_ino}).second) return;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  if (state.visited != nullptr) state.visited->push_back(dir.string());
  std::vector<fs::directory_entry> children;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    children.push_back(*it);
  }
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& child : children) {
    const std::string name = child.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (child.is_directory(ec)) {
      if (depth < kMaxDepth) scanDirectory(child.path(), idPrefix + name + "-", depth + 1, state);
      continue;
    }
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    const std::string id = idPrefix + name.substr(0, name.size() - kSuffix.size());
    if (state.claimed.count(id) != 0) continue;
    const std::optional<std::string> contents = readEntryFile(child.path());
    if (!contents) continue;
    auto parsed = parseDesktopFile(*contents, state.locales);
    if (!parsed) continue;
    state.claimed.insert(id);
    if (parsed->hidden || parsed->type != "Application" || parsed->entry.name.empty()) continue;
    parsed->entry.id = id;
    parsed->entry.path = fs::absolute(child.path(), ec).string();
    state.entries.push_back(std::move(parsed->entry));
  }
}

}  // namespace

std::vector<std::string> applicationDirectories() {
  std::vector<std::string> bases;
  const char* home = std::getenv("HOME");
  bases.push_back(envOr("XDG_DATA_HOME", std::string(home != nullptr ? home : "") + "/.local/share"));
  for (auto& dir : splitPathList(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))) bases.push_back(dir);
  std::vector<std::string> out;
  for (auto& base : bases) {
    if (base.empty() || base.front() != '/') continue;  // relative entries are invalid
    std::string dir = base;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/applications";
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(dir);
  }
  return out;
}

std::string messagesLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::vector<std::string> localeVariants(std::string_view locale) {
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
  std::string_view modifier;
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at);
    locale = locale.substr(0, at);
  }
  if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
  std::string_view lang = locale;
  std::string_view country;
  if (auto us = locale.find('_'); us != std::string_view::npos) {
    lang = locale.substr(0, us);
    country = locale.substr(us);
  }
  std::vector<std::string> out;
  auto add = [&](std::string v) {
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  };
  if (!country.empty() && !modifier.empty()) add(std::string(lang) + std::string(country) + std::string(modifier));
  if (!country.empty()) add(std::string(lang) + std::string(country));
  if (!modifier.empty()) add(std::string(lang) + std::string(modifier));
  add(std::string(lang));
  return out;
}

std::string unescapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[i + 1]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += value[i]; out += value[i + 1]; break;
    }
    ++i;
  }
  return out;
}

std::optional<ParsedFile> parseDesktopFile(std::string_view contents, const std::vector<std::string>& locales) {
  std::map<std::string, std::string, std::less<>> keys;
  bool inMainGroup = false;
  bool sawMainGroup = false;
  std::size_t pos = 0;
  while (pos < contents.size()) {
    std::size_t end = contents.find('\n', pos);
    if (end == std::string_view::npos) end = contents.size();
    std::string_view line = trimAscii(contents.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (sawMainGroup && inMainGroup) break;  // the main group has ended; other groups are actions
      inMainGroup = line == "[Desktop Entry]";
      sawMainGroup = sawMainGroup || inMainGroup;
      continue;
    }
    if (!inMainGroup) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trimAscii(line.substr(0, eq)));
    std::string_view value = trimAscii(line.substr(eq + 1));
    keys.emplace(std::move(key), std::string(value));  // the first of duplicated keys counts
  }
  if (!sawMainGroup) return std::nullopt;

  // No value may hold a NUL: a program that reads the file as C strings would see only the text
  // before it (an Exec line would run something else than it says). An entry with one in any key
  // read here is refused as a whole.
  bool holdsNul = false;
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    auto it = keys.find(key);
    if (it == keys.end()) return std::nullopt;
    if (it->second.find('\0') != std::string::npos) holdsNul = true;
    return it->second;
  };
  ParsedFile out;
  out.type = get("Type").value_or("");
  out.hidden = parseBool(get("Hidden").value_or(""));
  DesktopEntry& e = out.entry;
  e.name = unescapeValue(get("Name").value_or(""));
  for (const auto& variant : locales) {
    if (auto localized = get("Name[" + variant + "]")) {
      e.localizedName = unescapeValue(*localized);
      break;
    }
  }
  e.exec = unescapeValue(get("Exec").value_or(""));
  e.icon = unescapeValue(get("Icon").value_or(""));
  if (auto path = get("Path"); path && !path->empty()) e.workingDirectory = unescapeValue(*path);
  e.terminal = parseBool(get("Terminal").value_or(""));
  if (auto wmClass = get("StartupWMClass"); wmClass && !wmClass->empty()) e.startupWMClass = unescapeValue(*wmClass);
  if (holdsNul) return std::nullopt;
  return out;
}

std::vector<DesktopEntry> scanDesktopEntries(const std::vector<std::string>& directories,
                                             const std::vector<std::string>& locales,
                                             std::vector<std::string>* visited) {
  ScanState state{locales, {}, {}, visited, {}};
  for (const auto& dir : directories) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    scanDirectory(dir, "", 1, state);
  }
  return std::move(state.entries);
}

std::optional<std::vector<std::string>> execArguments(const DesktopEntry& entry) {
  std::vector<std::string> args;
  std::string current;
  bool started = false;  // the current argument exists even when empty ("" was written)
  bool quoted = false;
  const std::string_view exec = entry.exec;
  auto finish = [&] {
    if (started) args.push_back(std::move(current));
    current.clear();
    started = false;
  };
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size() && std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
        finish();
        break;
      case '"':
        quoted = true;
        started = true;
        break;
      case '\\':
        if (i + 1 < exec.size()) current += exec[++i];
        started = true;
        break;
      case '%': {
        if (i + 1 == exec.size()) break;
        const char code = exec[++i];
        const bool alone = !started && (i + 1 == exec.size() || exec[i + 1] == ' ' || exec[i + 1] == '\t');
        switch (code) {
          case '%': current += '%'; started = true; break;
          case 'i':
            if (entry.icon.empty()) break;
            if (alone) {
              args.emplace_back("--icon");
              current = entry.icon;
            } else {
              current += entry.icon;
            }
            started = true;
            break;
          case 'c': current += entry.localizedName.value_or(entry.name); started = true; break;
          case 'k': current += entry.path; started = true; break;
          default: break;  // file and URL codes expand to nothing; deprecated codes are dropped
        }
        break;
      }
      default:
        current += c;
        started = true;
        break;
    }
  }
  if (quoted) return std::nullopt;
  finish();
  if (args.empty() || args.front().empty()) return std::nullopt;
  return args;
}

}  // namespace kestrune::platform::xdg
