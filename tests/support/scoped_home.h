#pragma once

// Points HOME at an empty directory for the lifetime of the object. Login shells started by a
// test read the profile in $HOME; a test must not depend on (or wait for) whatever the account
// running it keeps there.

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrune::testing {

class ScopedHome {
 public:
  // `dir` is made (mode 0700) when it does not exist.
  explicit ScopedHome(const std::string& dir) {
    if (const char* home = std::getenv("HOME")) saved_ = home;
    ::mkdir(dir.c_str(), 0700);
    ::setenv("HOME", dir.c_str(), 1);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  ~ScopedHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace kestrune::testing
