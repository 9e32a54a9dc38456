#pragma once

// Starting a window program for a start-up benchmark: the time from process start to the first
// paint of its window (the "window first painted" diagnostic line on standard error), and its
// resident memory once the window has idled for a while.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrune::bench {

using SteadyClock = std::chrono::steady_clock;

inline constexpr auto kPaintLimit = std::chrono::seconds(60);
// How long the window idles before its memory is read.
inline constexpr auto kIdle = std::chrono::seconds(2);

struct Outcome {
  double startSeconds = 0;
  double idleRssMB = 0;
};

// The resident set of a process in MB, from /proc/PID/status.
inline double residentMB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kB = 0;
      status >> kB;
      return kB / 1024.0;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// The process's own environment with the extra entries after it, for posix_spawn.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extraEnvironment) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const std::string& extra : extraEnvironment) environment.push_back(extra);
  return environment;
}

// The program's environment for a start where nothing answers: sign-in and the update check fail
// quietly in the background, no permission prompt is asked, and settings and cache stay private.
inline std::vector<std::string> quietProgramEnvironment(const std::string& configHome, const std::string& cacheHome) {
  return {"KESTRUNE_DIAGNOSTICS=1",
          "KESTRUNE_SUPPRESS_PERMISSION_PROMPTS=1",
          "KESTRUNE_BACKEND_URL=http://127.0.0.1:9",
          "KESTRUNE_API_KEY=pk-bench",
          "KESTRUNE_APPCAST_URL=http://127.0.0.1:9/appcast.xml",
          "XDG_CONFIG_HOME=" + configHome,
          "XDG_CACHE_HOME=" + cacheHome};
}

// Starts the program with the extra environment, waits for its first-paint line on standard
// error, lets it idle, reads its memory and ends it.
inline std::optional<Outcome> startOnce(const std::string& program, const std::vector<std::string>& extraEnvironment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> environment = environmentWith(extraEnvironment);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};

  const SteadyClock::time_point start = SteadyClock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }

  std::optional<Outcome> outcome;
  std::string seen;
  while (SteadyClock::now() - start < kPaintLimit) {
    pollfd in{pipeFds[0], POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("window first painted") != std::string::npos) {
      outcome = Outcome{std::chrono::duration<double>(SteadyClock::now() - start).count(), 0};
      break;
    }
    if (seen.size() > (1 << 16)) seen.erase(0, seen.size() - 64);
  }
  if (outcome) {
    // Keep the pipe drained while the program idles.
    const SteadyClock::time_point idleEnd = SteadyClock::now() + kIdle;
    while (SteadyClock::now() < idleEnd) {
      pollfd in{pipeFds[0], POLLIN, 0};
      if (::poll(&in, 1, 50) > 0) {
        char buffer[4096];
        if (::read(pipeFds[0], buffer, sizeof buffer) <= 0) break;
      }
    }
    outcome->idleRssMB = residentMB(pid);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(pipeFds[0]);
  return outcome;
}

// One program to start, with its extra environment.
struct ProgramStart {
  std::string program;
  std::vector<std::string> environment;
};

// Two programs' starts taken in turn, so that both meet the same moments of the machine; when
// something went wrong, `problem` says what and the lists stop there.
struct StartsInTurn {
  std::vector<Outcome> first;
  std::vector<Outcome> second;
  std::string problem;
};

inline StartsInTurn startInTurn(int count, const ProgramStart& first, const ProgramStart& second) {
  StartsInTurn starts;
  if (std::getenv("DISPLAY") == nullptr) {
    starts.problem = "needs an X display (scripts/desktop-session)";
    return starts;
  }
  for (int i = 0; i < count; ++i) {
    const std::optional<Outcome> a = startOnce(first.program, first.environment);
    const std::optional<Outcome> b = startOnce(second.program, second.environment);
    if (!a || !b) {
      starts.problem = "a program did not paint its window";
      return starts;
    }
    starts.first.push_back(*a);
    starts.second.push_back(*b);
  }
  return starts;
}

}  // namespace kestrune::bench
