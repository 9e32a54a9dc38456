/*
 * Builds a throwaway XDG data tree under the system temp directory, points XDG_DATA_HOME and
 * XDG_DATA_DIRS into it, and puts both variables back when destroyed; write() and entry() fill the
 * tree with files.
 */
#include "xdg_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kestrune::testing {

namespace fs = std::filesystem;

XdgFixture::XdgFixture(std::vector<std::string> dataDirs) {
  std::string pattern = (fs::temp_directory_path() / "kestrune-xdg.XXXXXX").string();
  // mkdtemp fills in the pattern in place and creates the directory under that unique name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(home() + "/applications");
  std::string dirs;
  // The listed directories are only joined here, not created: dataDirs {"a", "b"} gives
  // "<root>/a:<root>/b".
  for (const auto& d : dataDirs) {
    if (!dirs.empty()) dirs += ':';
    dirs += root_ + "/" + d;
  }
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
    const char* value = std::getenv(name);
    saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
  }
  ::setenv("XDG_DATA_HOME", home().c_str(), 1);
  ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
}

XdgFixture::~XdgFixture() {
  for (const auto& s : saved_) {
    if (s.value) {
      ::setenv(s.name.c_str(), s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name.c_str());
    }
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string XdgFixture::write(const std::string& relativePath, const std::string& contents) {
  const fs::path path = fs::path(root_) / relativePath;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path.string();
}

std::string XdgFixture::entry(const std::string& name, const std::string& exec, const std::string& extraLines) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extraLines;
}

}  // namespace kestrune::testing
