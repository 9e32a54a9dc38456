#pragma once

// A fixture program that reports its events as lines on standard output, for desktop tests and
// benchmarks that read back what synthetic input did to a real application.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

// The standard output of a shell command; empty when it cannot be run.
std::string commandOutput(const std::string& command);
// Runs a shell command with its output discarded; true when it exits with status 0.
bool runCommand(const std::string& command);

// The input fixture programs built with the tests; empty when the build has none.
std::string inputGtkFixturePath();
std::string inputQtFixturePath();

class FixtureApp {
 public:
  // Starts the program in its own process group with its standard output on a pipe.
  explicit FixtureApp(const std::vector<std::string>& argv);
  ~FixtureApp();  // ends the process group and reaps the program
  FixtureApp(const FixtureApp&) = delete;
  FixtureApp& operator=(const FixtureApp&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line not yet taken for which `match` holds, waiting up to `limit`; every line
  // up to it counts as taken. Nothing when none came in time.
  std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds limit);
  std::optional<std::string> waitForPrefix(const std::string& prefix, std::chrono::milliseconds limit);
  // Reads what arrives within `quiet` of the last line and returns the lines not yet taken,
  // taking them.
  std::vector<std::string> takeLines(std::chrono::milliseconds quiet);

  // Every line read so far, taken or not.
  const std::vector<std::string>& allLines() const { return lines_; }

  // The "geometry NAME X Y W H" lines up to "ready" (waiting up to `limit`), by name.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    double centreX() const { return x + width / 2.0; }
    double centreY() const { return y + height / 2.0; }
  };
  std::optional<std::map<std::string, Box>> waitUntilReady(std::chrono::milliseconds limit);

 private:
  bool readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
};

}  // namespace kestrune::testing
