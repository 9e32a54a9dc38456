#pragma once

// Helpers for tests and benchmarks that read real applications through the accessibility
// interface: starting fixture programs, waiting for their windows, finding elements.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/accessibility.h"

namespace kestrune::testing {

// A program started in its own process group; the group is ended when this goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Ends the program now (kill and reap).
  void end();

 private:
  pid_t pid_ = -1;
};

// Path of the Qt Widgets fixture program (empty when the build has no Qt).
std::string qtFixturePath();
// Path of the GTK 3 fixture program (empty when GTK's headers were missing at build time).
std::string gtkFixturePath();

// The application's first window once it has one, or null after `limit`.
platform::AXElementRef waitForWindow(platform::Accessibility& ax, pid_t pid,
                                     std::chrono::milliseconds limit);

// First element below `root` (breadth first, root included) for which `match` holds.
platform::AXElementRef findElement(platform::Accessibility& ax, const platform::AXElementRef& root,
                                   const std::function<bool(const platform::AXElementRef&)>& match,
                                   int maxNodes = 20000);

// Shorthands for one attribute.
std::string stringAttribute(platform::Accessibility& ax, const platform::AXElementRef& e,
                            std::string_view name);
platform::AXElementRef elementAttribute(platform::Accessibility& ax, const platform::AXElementRef& e,
                                        std::string_view name);

// Every element below `root` (root included) reached through AXChildren, each read with the
// given attributes and its action names: the walk the benchmarks time. Returns the node count.
size_t walkTree(platform::Accessibility& ax, const platform::AXElementRef& root,
                const std::vector<std::string>& attributes, int workers);

}  // namespace kestrune::testing
