#pragma once

// A private XDG data tree for tests: a temporary directory that XDG_DATA_HOME points at, with
// XDG_DATA_DIRS pointing at further directories inside it (so the machine's own applications stay
// out). The previous environment comes back when the fixture ends.

#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

class XdgFixture {
 public:
  // `dataDirs` names directories below the fixture's root that form XDG_DATA_DIRS, in order.
  explicit XdgFixture(std::vector<std::string> dataDirs = {"system"});
  ~XdgFixture();
  XdgFixture(const XdgFixture&) = delete;
  XdgFixture& operator=(const XdgFixture&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }  // XDG_DATA_HOME

  // Writes a file below the root (parents created) and returns its absolute path.
  std::string write(const std::string& relativePath, const std::string& contents);

  // A minimal application entry.
  static std::string entry(const std::string& name, const std::string& exec = "true",
                           const std::string& extraLines = "");

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::string root_;
  std::vector<Saved> saved_;
};

}  // namespace kestrune::testing
