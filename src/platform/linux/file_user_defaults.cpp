#include "platform/linux/file_user_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "foundation/json.h"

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

std::optional<std::string> readFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

class FileUserDefaults final : public UserDefaults {
 public:
  explicit FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> string(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    const json::Value values = load();
    const auto it = values.find(std::string(key));
    if (it == values.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }

  std::optional<bool> boolean(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    const json::Value values = load();
    const auto it = values.find(std::string(key));
    if (it == values.end() || it->is_null()) return std::nullopt;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) return textAsBool(it->get<std::string>());
    return false;
  }

  void setString(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    json::Value values = load();
    values[std::string(key)] = std::string(value);
    store(values);
  }

  void remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    json::Value values = load();
    if (values.erase(std::string(key)) > 0) store(values);
  }

 private:
  json::Value load() const {
    const auto text = readFile(file_);
    if (!text) return json::Value::object();
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object()) return json::Value::object();
    return std::move(*parsed);
  }

  void store(const json::Value& values) const {
    std::string text;
    try {
      text = json::write(values);
    } catch (const std::exception&) {
      return;  // a value JSON cannot hold (text that is not UTF-8): keep the old file
    }
    std::error_code ec;
    const auto folder = file_.parent_path();
    if (!folder.empty()) {
      if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
      if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) return;
    }
    std::string pattern = (folder / (file_.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return;
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(pattern.c_str(), file_.c_str()) != 0) ::unlink(pattern.c_str());
  }

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace

std::unique_ptr<UserDefaults> createFileUserDefaults(std::filesystem::path file) {
  return std::make_unique<FileUserDefaults>(std::move(file));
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
