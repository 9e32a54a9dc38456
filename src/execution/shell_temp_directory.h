#pragma once

// The private directory that holds the shell runner's temporary files. Nobody but the user can
// enter it, every file is created fresh (never an existing file, never through a link), and
// files left behind by an earlier run are swept when the directory is first used.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/clock.h"

namespace kestrune {

class ShellTempDirectory {
 public:
  // `base` is where the private directory is made; empty means $XDG_RUNTIME_DIR when it is set,
  // else $TMPDIR, else /tmp. Runner files older than `staleAge` found there are removed.
  explicit ShellTempDirectory(std::filesystem::path base = {}, Duration staleAge = std::chrono::minutes(10));
  ShellTempDirectory(const ShellTempDirectory&) = delete;
  ShellTempDirectory& operator=(const ShellTempDirectory&) = delete;
  ~ShellTempDirectory();

  // The directory's path, made on first use. Throws std::runtime_error when no private
  // directory can be made.
  const std::string& path();
  std::string pathOf(const std::string& name) { return path() + "/" + name; }

  // Creates `name` in the directory, failing when anything of that name exists; the returned
  // descriptor is open for reading and writing and closed on exec. Throws std::system_error.
  int createFile(const std::string& name, mode_t mode);
  // Creates a named pipe `name` (failing when anything of that name exists) and opens both of
  // its ends without blocking, closed on exec. Throws std::system_error.
  struct Fifo {
    int readEnd = -1;
    int writeEnd = -1;
  };
  Fifo createFifo(const std::string& name, mode_t mode);
  // Opens an existing regular file for reading (not through a link); -1 when it cannot.
  int openForReading(const std::string& name);
  bool exists(const std::string& name);
  // Removes the entry; a failure is ignored.
  void remove(const std::string& name) noexcept;
  // Removes runner files whose last change is older than the stale age.
  void sweepStale() noexcept;

  // The base used when none is given.
  static std::filesystem::path defaultBase();

 private:
  void open();

  std::filesystem::path base_;
  Duration staleAge_;
  std::string path_;
  int dirFd_ = -1;
  bool randomName_ = false;
};

}  // namespace kestrune
