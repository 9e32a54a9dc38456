#include "execution/shell_temp_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "execution/shell_texts.h"
#include "foundation/numbers.h"

namespace kestrune {

namespace {

bool isPrivateDirectoryOfOurs(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

int openDirectory(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isRunnerFileName(std::string_view name) {
  for (std::string_view prefix : {shell_texts::stdoutFilePrefix, shell_texts::stderrFilePrefix,
                                  shell_texts::terminalFilePrefix}) {
    if (name.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

ShellTempDirectory::ShellTempDirectory(std::filesystem::path base, Duration staleAge)
    : base_(base.empty() ? defaultBase() : std::move(base)), staleAge_(staleAge) {}

ShellTempDirectory::~ShellTempDirectory() {
  if (dirFd_ < 0) return;
  ::close(dirFd_);
  // A directory with a random name is found by no later run: it goes with us (when empty).
  if (randomName_) ::rmdir(path_.c_str());
}

std::filesystem::path ShellTempDirectory::defaultBase() {
  for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
  }
  return "/tmp";
}

const std::string& ShellTempDirectory::path() {
  if (dirFd_ < 0) open();
  return path_;
}

void ShellTempDirectory::open() {
  // Under the per-user runtime directory a fixed name is private already; in a shared temporary
  // directory the name carries the user id. Either way the name is predictable, so whatever
  // is found there is used only when it is a real directory of ours that nobody else can enter;
  // otherwise a fresh directory with a random name takes its place.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool underRuntimeDir = runtime != nullptr && base_ == std::filesystem::path(runtime);
  const std::string uid = numbers::integerText(static_cast<unsigned long long>(::geteuid()));
  const std::string fixed = base_.string() + (underRuntimeDir ? "/kestrune-shell" : "/kestrune-shell-" + uid);

  if (::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    const int fd = openDirectory(fixed);
    if (fd >= 0 && isPrivateDirectoryOfOurs(fd)) {
      dirFd_ = fd;
      path_ = fixed;
      sweepStale();
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  std::string pattern = base_.string() + "/kestrune-shell-" + uid + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("No private directory for the shell runner's files in " + base_.string() + ": " +
                             std::generic_category().message(errno));
  }
  const int fd = openDirectory(buffer.data());
  if (fd < 0 || !isPrivateDirectoryOfOurs(fd)) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("The shell runner's directory " + std::string(buffer.data()) + " is not private");
  }
  dirFd_ = fd;
  path_ = buffer.data();
  randomName_ = true;
}

int ShellTempDirectory::createFile(const std::string& name, mode_t mode) {
  path();
  const int fd = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + path_ + "/" + name);
  // The requested mode holds whatever the umask says.
  ::fchmod(fd, mode);
  return fd;
}

ShellTempDirectory::Fifo ShellTempDirectory::createFifo(const std::string& name, mode_t mode) {
  path();
  if (::mkfifoat(dirFd_, name.c_str(), mode) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot create " + path_ + "/" + name);
  ::fchmodat(dirFd_, name.c_str(), mode, 0);
  Fifo fifo;
  // The reading side first: opening it without blocking succeeds with no writer, and then the
  // writing side finds a reader and does not block either.
  fifo.readEnd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fifo.readEnd >= 0 && (::fstat(fifo.readEnd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
    ::close(fifo.readEnd);
    fifo.readEnd = -1;
    errno = EEXIST;
  }
  if (fifo.readEnd >= 0) fifo.writeEnd = ::openat(dirFd_, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fifo.writeEnd < 0) {
    const int err = errno;
    if (fifo.readEnd >= 0) ::close(fifo.readEnd);
    throw std::system_error(err, std::generic_category(), "Cannot open " + path_ + "/" + name);
  }
  return fifo;
}

int ShellTempDirectory::openForReading(const std::string& name) {
  path();
  const int fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ShellTempDirectory::exists(const std::string& name) {
  path();
  struct stat st {};
  return ::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void ShellTempDirectory::remove(const std::string& name) noexcept {
  if (dirFd_ >= 0) ::unlinkat(dirFd_, name.c_str(), 0);
}

void ShellTempDirectory::sweepStale() noexcept {
  if (dirFd_ < 0) return;
  const int fd = ::dup(dirFd_);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  ::rewinddir(dir);
  const auto cutoff = std::chrono::system_clock::now() - staleAge_;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!isRunnerFileName(name)) continue;
    struct stat st {};
    if (::fstatat(dirFd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (changed < cutoff) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) remove(name);
}

}  // namespace kestrune
