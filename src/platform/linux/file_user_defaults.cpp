#include "platform/linux/file_user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "foundation/diagnostics.h"
#include "foundation/json.h"
#include "foundation/numbers.h"

namespace kestrune {
namespace {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What identifies one version of the file: a write (ours through rename, or anyone's) changes
// at least one of these.
struct FileStamp {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  return FileStamp{true,       S_ISREG(st.st_mode), st.st_dev, st.st_ino, st.st_size,
                   static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

FileStamp stampOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return stampOf(st);
}

std::string errnoText(int error) {
  char buffer[256];
  return std::string(::strerror_r(error, buffer, sizeof buffer));
}

std::string sizeText(long long bytes) { return numbers::integerText(bytes) + " bytes"; }

// A write that did not happen, with the reason.
struct StoreFailure {
  std::string reason;
};

class FileUserDefaults final : public UserDefaults {
 public:
  FileUserDefaults(std::filesystem::path file, std::function<void(std::string_view)> report)
      : file_(std::move(file)), report_(std::move(report)) {}

  std::optional<std::string> string(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    refresh();
    const auto it = values_.find(std::string(key));
    if (it == values_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  std::optional<bool> boolean(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    refresh();
    const auto it = values_.find(std::string(key));
    if (it == values_.end() || it->is_null()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return textAsBool(it->get<std::string>());
    return false;
  }

  void setString(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    refresh();
    values_[std::string(key)] = std::string(value);
    unsaved_[std::string(key)] = std::string(value);
    save();
  }

  void remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    refresh();
    const bool had = values_.erase(std::string(key)) > 0;
    unsaved_[std::string(key)] = std::nullopt;
    if (had) save();
    else unsaved_.erase(std::string(key));
  }

 private:
  // The values in memory follow the file: it is read again only when it changed since it was
  // last read or written. Values that could not be saved stay in force on top of what is read.
  void refresh() const {
    const FileStamp now = stampOf(file_);
    if (stamp_ && *stamp_ == now) return;
    stamp_ = now;
    values_ = read(now);
    for (const auto& [key, value] : unsaved_) {
      if (value) values_[key] = *value;
      else values_.erase(key);
    }
  }

  json::Value read(const FileStamp& stamp) const {
    refused_.reset();
    if (!stamp.exists) return json::Value::object();
    if (!stamp.regular) {
      say("Kestrune: the settings file " + file_.string() + " is not a regular file; it is not read and built-in "
          "defaults are used.");
      return json::Value::object();
    }
    if (stamp.size > static_cast<off_t>(kMaxSettingsFileBytes)) {
      refused_ = tooLargeToRewrite();
      say("Kestrune: the settings file " + file_.string() + " holds " + sizeText(stamp.size) + ", more than the " +
          sizeText(static_cast<long long>(kMaxSettingsFileBytes)) +
          " a settings file may hold; it is not read and left as it is, and built-in defaults are used.");
      return json::Value::object();
    }
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error != ENOENT) return unreadable(error);
      stamp_ = FileStamp{};  // gone since it was looked at: look again next time
      return json::Value::object();
    }
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        return unreadable(error);
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      // A file that grew past the bound since it was looked at is treated as that file.
      if (text.size() > kMaxSettingsFileBytes) {
        ::close(fd);
        refused_ = tooLargeToRewrite();
        stamp_ = FileStamp{};  // look again next time
        return json::Value::object();
      }
    }
    ::close(fd);
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return json::Value::object();
    return std::move(*parsed);
  }

  std::string tooLargeToRewrite() const { return "the settings file " + file_.string() + " is too large to be rewritten."; }

  // A file that exists but cannot be read may hold settings (the device identifier among them)
  // that a write would lose: it is left as it is, like a file too large to read.
  json::Value unreadable(int error) const {
    refused_ = "the settings file " + file_.string() + " could not be read, so it is not replaced.";
    say("Kestrune: the settings file " + file_.string() + " cannot be read (" + errnoText(error) +
        "); it is left as it is, and built-in defaults are used.");
    return json::Value::object();
  }

  void save() {
    if (refused_) {
      say("Kestrune: settings are kept for this session only: " + *refused_);
      return;
    }
    if (auto failure = store(values_)) {
      say("Kestrune: settings are kept for this session only: they cannot be saved to " + file_.string() + " (" +
          failure->reason + ").");
      return;
    }
    unsaved_.clear();
    stamp_ = stampOf(file_);  // our own write needs no reading back
  }

  std::optional<StoreFailure> store(const json::Value& values) const {
    std::string text;
    try {
      text = json::write(values);
    } catch (const std::exception&) {
      return StoreFailure{"a value is not text"};
    }
    std::error_code ec;
    const auto folder = file_.parent_path();
    if (!folder.empty()) {
      if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
      if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return StoreFailure{errnoText(errno)};
    }
    std::string pattern = (folder / (file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return StoreFailure{errnoText(errno)};
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (written && ::rename(pattern.c_str(), file_.c_str()) != 0) {
      written = false;
      error = errno;
    }
    if (!written) {
      ::unlink(pattern.c_str());
      return StoreFailure{errnoText(error)};
    }
    return std::nullopt;
  }

  // Each distinct problem is said once per process.
  void say(std::string line) const {
    if (!said_.insert(line).second) return;
    if (report_) report_(line);
  }

  const std::filesystem::path file_;
  const std::function<void(std::string_view)> report_;
  mutable std::mutex mutex_;
  mutable std::optional<FileStamp> stamp_;
  mutable json::Value values_ = json::Value::object();
  // Why the file must not be rewritten (too large, unreadable), when it must not.
  mutable std::optional<std::string> refused_;
  // Keys set (a value) or removed (nothing) since the last successful save.
  std::map<std::string, std::optional<std::string>> unsaved_;
  mutable std::set<std::string> said_;
};

}  // namespace

std::unique_ptr<UserDefaults> createFileUserDefaults(std::filesystem::path file,
                                                     std::function<void(std::string_view)> report) {
  return std::make_unique<FileUserDefaults>(std::move(file), std::move(report));
}

std::filesystem::path defaultUserDefaultsPath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".config";
  }
  return base / "kestrune" / "defaults.json";
}

UserDefaults& standardUserDefaults() {
  static UserDefaults* defaults = createFileUserDefaults(defaultUserDefaultsPath()).release();
  return *defaults;
}

}  // namespace kestrune
