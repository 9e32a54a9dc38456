// Start-up of the kestrune program against a bare Qt window program, in the same run: the time
// from process start to the first paint of the window, and the resident memory once the window
// has idled for a while. Goals: at most 1.5 times the bare program's start time, at most 25 MB
// more memory. The two programs are started in turn, so that the machine getting slower or faster
// during the run falls on both alike.
//
// Needs an X display (run it inside scripts/desktop-session) and a release build for numbers
// that mean anything (a sanitizer build multiplies both).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPaintLimit = std::chrono::seconds(60);
// How long the window idles before its memory is read.
constexpr auto kIdle = std::chrono::seconds(2);

struct Outcome {
  double startSeconds = 0;
  double idleRssMB = 0;
};

// The resident set of a process in MB, from /proc/PID/status.
double residentMB(pid_t pid) {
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

// Starts the program with the extra environment, waits for its first-paint line on standard
// error, lets it idle, reads its memory and ends it.
std::optional<Outcome> startOnce(const std::string& program, const std::vector<std::string>& extraEnvironment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const std::string& extra : extraEnvironment) environment.push_back(extra);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};

  const Clock::time_point start = Clock::now();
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
  while (Clock::now() - start < kPaintLimit) {
    pollfd in{pipeFds[0], POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("window first painted") != std::string::npos) {
      outcome = Outcome{std::chrono::duration<double>(Clock::now() - start).count(), 0};
      break;
    }
    if (seen.size() > (1 << 16)) seen.erase(0, seen.size() - 64);
  }
  if (outcome) {
    // Keep the pipe drained while the program idles.
    const Clock::time_point idleEnd = Clock::now() + kIdle;
    while (Clock::now() < idleEnd) {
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

std::string privateHome();

constexpr int kStarts = 15;

// Both programs' starts, taken in turn; each benchmark then reports its own.
struct Starts {
  std::vector<Outcome> bare;
  std::vector<Outcome> kestrune;
  std::string problem;
};

const Starts& starts() {
  static const Starts measured = [] {
    Starts s;
    if (std::getenv("DISPLAY") == nullptr) {
      s.problem = "needs an X display (scripts/desktop-session)";
      return s;
    }
    const std::string home = privateHome();
    const std::vector<std::string> kestruneEnvironment = {
        "KESTRUNE_DIAGNOSTICS=1", "KESTRUNE_SUPPRESS_PERMISSION_PROMPTS=1",
        // Nothing answers here: sign-in and the update check fail quietly in the background.
        "KESTRUNE_BACKEND_URL=http://127.0.0.1:9", "KESTRUNE_API_KEY=pk-bench",
        "KESTRUNE_APPCAST_URL=http://127.0.0.1:9/appcast.xml", "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_CACHE_HOME=" + home + "/cache"};
    for (int i = 0; i < kStarts; ++i) {
      const std::optional<Outcome> bare = startOnce(KESTRUNE_BARE_QT_WINDOW, {});
      const std::optional<Outcome> kestrune = startOnce(KESTRUNE_APP_PROGRAM, kestruneEnvironment);
      if (!bare || !kestrune) {
        s.problem = "a program did not paint its window";
        return s;
      }
      s.bare.push_back(*bare);
      s.kestrune.push_back(*kestrune);
    }
    return s;
  }();
  return measured;
}

void report(benchmark::State& state, const std::vector<Outcome>& outcomes) {
  if (!starts().problem.empty()) {
    state.SkipWithError(starts().problem.c_str());
    return;
  }
  double rss = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    state.SetIterationTime(outcomes[i].startSeconds);
    rss += outcomes[i].idleRssMB;
    ++i;
  }
  state.counters["idle_rss_MB"] = i > 0 ? rss / static_cast<double>(i) : 0;
}

std::string privateHome() {
  static const std::string home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return home;
}

double idleRss = 0;
double bareIdleRss = 0;

void BM_BareQtWindowStart(benchmark::State& state) {
  report(state, starts().bare);
  bareIdleRss = state.counters["idle_rss_MB"];
}

void BM_KestruneStart(benchmark::State& state) {
  report(state, starts().kestrune);
  idleRss = state.counters["idle_rss_MB"];
}

BENCHMARK(BM_BareQtWindowStart)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestruneStart)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrune::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("start to first paint, kestrune / bare Qt window", "BM_KestruneStart",
                      "BM_BareQtWindowStart", 1.5);
  if (idleRss > 0 && bareIdleRss > 0) {
    std::cout << "idle resident memory, kestrune - bare Qt window: " << (idleRss - bareIdleRss)
              << " MB (goal at most 25 MB)\n";
  }
  benchmark::Shutdown();
  return 0;
}
