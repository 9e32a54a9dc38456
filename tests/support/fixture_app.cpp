/*
 * Runs shell commands and drives a fixture program whose standard output is read back line by
 * line. The constructor spawns the program in a new process group with its standard output on a
 * pipe. readSome polls that pipe, keeps the bytes of an unfinished line in pending_ and moves each
 * complete line into lines_. waitForLine, takeLines and waitUntilReady all read lines_ through the
 * taken_ cursor, so a line consumed by one call is not seen by the next. The destructor signals
 * the whole group and reaps the program.
 */
#include "fixture_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/numbers.h"

extern char** environ;

namespace kestrune::testing {

std::string commandOutput(const std::string& command) {
  // pclose is the deleter, so the pipe is closed and the child reaped on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  // fgets reads at most 4095 characters per call, so a longer line arrives in several pieces, each
  // appended in turn.
  std::array<char, 4096> buf{};
  while (fgets(buf.data(), static_cast<int>(buf.size()), pipe.get()) != nullptr) out += buf.data();
  return out;
}

bool runCommand(const std::string& command) {
  // std::system returns the raw wait status, so a nonzero exit, a signal or a failure to start the
  // shell all give false.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string inputGtkFixturePath() {
#ifdef KESTRUNE_INPUT_GTK_FIXTURE
  return KESTRUNE_INPUT_GTK_FIXTURE;
#else
  return {};
#endif
}

std::string inputQtFixturePath() {
#ifdef KESTRUNE_INPUT_QT_FIXTURE
  return KESTRUNE_INPUT_QT_FIXTURE;
#else
  return {};
#endif
}

FixtureApp::FixtureApp(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  int fds[2];
  // If the pipe cannot be made, pid_ and out_ stay -1, so started() is false and readSome returns
  // false at once.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 means a new group whose id is the child's pid, which is what lets the
  // destructor signal -pid_ and reach any programs the fixture starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path. On failure pid_ stays -1, but the
  // read end is still kept.
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy of the write end must be closed, or read would never see end of file after
  // the program exits.
  close(fds[1]);
  out_ = fds[0];
}

FixtureApp::~FixtureApp() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    int status = 0;
    // Up to 200 checks 10 ms apart, about two seconds, for the program to exit on SIGTERM before
    // the group gets SIGKILL.
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

bool FixtureApp::readSome(std::chrono::milliseconds wait) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A time-out and a poll error both return false without reading.
  if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(out_, buf, sizeof buf);
  // Zero is end of file. Closing and setting -1 makes later waits stop at once instead of polling
  // a dead pipe.
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return false;
  }
  pending_.append(buf, static_cast<std::size_t>(n));
  // Text after the last newline stays in pending_, so a final line without a newline never reaches
  // lines_.
  for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
  }
  return true;
}

std::optional<std::string> FixtureApp::waitForLine(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (; taken_ < lines_.size(); ++taken_) {
      // The post-increment returns the matching line and marks it taken; non-matching lines passed
      // over here are taken too.
      if (match(lines_[taken_])) return lines_[taken_++];
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Lines already read are scanned before this check, so a line that is already there is found
    // even when the limit is zero.
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    readSome(left);
  }
}

std::optional<std::string> FixtureApp::waitForPrefix(const std::string& prefix, std::chrono::milliseconds limit) {
  return waitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, limit);
}

std::vector<std::string> FixtureApp::takeLines(std::chrono::milliseconds quiet) {
  // Stops at the first quiet period with nothing to read, or at end of file.
  while (readSome(quiet)) {
  }
  std::vector<std::string> out(lines_.begin() + static_cast<std::ptrdiff_t>(taken_), lines_.end());
  taken_ = lines_.size();
  return out;
}

std::optional<std::map<std::string, FixtureApp::Box>> FixtureApp::waitUntilReady(std::chrono::milliseconds limit) {
  std::map<std::string, Box> boxes;
  const auto line = waitForLine(
      [&](const std::string& l) {
        std::vector<std::string> words;
        // The check space > start drops empty words, so runs of spaces do not shift the fields.
        for (std::size_t start = 0; start <= l.size();) {
          const std::size_t space = std::min(l.find(' ', start), l.size());
          if (space > start) words.push_back(l.substr(start, space - start));
          start = space + 1;
        }
        if (words.size() == 6 && words[0] == "geometry") {
          int v[4] = {};
          // A field that is not a number becomes 0. For example, "geometry ok 10 20 30 40" stores
          // boxes["ok"] = {10, 20, 30, 40}; a later line with the same name replaces it.
          for (int i = 0; i < 4; ++i) v[i] = static_cast<int>(numbers::parseNumberText(words[2 + i]).value_or(0));
          boxes[words[1]] = Box{v[0], v[1], v[2], v[3]};
        }
        // The predicate sees every line before "ready", so it collects the geometry lines as it
        // goes, and all of them count as taken.
        return l == "ready";
      },
      limit);
  if (!line) return std::nullopt;
  return boxes;
}

}  // namespace kestrune::testing
