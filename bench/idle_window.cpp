// The kestrune window left idle, against a bare Qt window program in the same run: over one idle
// minute, how many threads the program starts, how many connections to the X server it opens
// and how much of a core it uses. Goals: at most 3 threads and 3 X connections started in the
// minute, and under 0.2 % of a core (the bare window is the floor the toolkit itself costs).
//
// Also the memory a run leaves behind: the window's resident size once it has settled after one
// whole task run (screenshots around each step), against before the run. Goal: at most 10 MB
// more at 1920 × 1080. The run is driven by idle_window_run.sh (fake backend, GTK fixture).
//
// Threads and connections are counted by tracing the program's clone and connect calls
// (strace, attached once the window has painted and settled); the processor share is read from
// /proc in a separate minute without the tracer, which would slow the program down.
//
// Needs an X display (run it inside scripts/desktop-session) and a release build for numbers
// that mean anything. KESTRUNE_IDLE_SECONDS shortens the idle span (60 by default).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.h"
#include "bench/program_start.h"
#include "bench/ratio_reporter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPaintLimit = std::chrono::seconds(60);
// Start-up work (the launch tasks, the first readings) ends before the idle span begins.
constexpr auto kSettle = std::chrono::seconds(8);

int idleSeconds() {
  if (const char* value = std::getenv("KESTRUNE_IDLE_SECONDS")) {
    const int seconds = std::atoi(value);
    if (seconds > 0) return seconds;
  }
  return 60;
}

struct Idle {
  double cpuPercent = 0;      // of one core, over the idle span
  int threadsStarted = 0;     // over the idle span
  int xConnections = 0;       // over the idle span
};

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
            int stderrFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> environment = kestrune::bench::environmentWith(extraEnvironment);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, copies[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Reads (and drops) what the program writes until `until`, or until the marker shows up.
bool drain(int fd, Clock::time_point until, const char* marker) {
  std::string seen;
  while (Clock::now() < until) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    if (marker == nullptr) continue;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(marker) != std::string::npos) return true;
    if (seen.size() > (1 << 16)) seen.erase(0, seen.size() - 64);
  }
  return marker == nullptr;
}

std::optional<Idle> measureIdle(const std::string& program, const std::vector<std::string>& environment) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn({program}, environment, pipeFds[1]);
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  std::optional<Idle> idle;
  const auto span = std::chrono::seconds(idleSeconds());
  if (drain(pipeFds[0], Clock::now() + kPaintLimit, "window first painted")) {
    drain(pipeFds[0], Clock::now() + kSettle, nullptr);
    idle = Idle{};
    // The processor share, untraced.
    const long long before = kestrune::bench::processCpuTicks(pid);
    drain(pipeFds[0], Clock::now() + span, nullptr);
    const long long ticks = kestrune::bench::processCpuTicks(pid) - before;
    idle->cpuPercent = 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                       std::chrono::duration<double>(span).count();
    // Threads and connections, traced.
    const std::string trace = (std::filesystem::temp_directory_path() /
                               ("kestrune-idle-trace-" + std::to_string(pid))).string();
    const pid_t tracer = spawn({"strace", "-f", "-qq", "-e", "trace=clone,clone3,connect", "-e", "signal=none", "-o",
                                trace, "-p", std::to_string(pid)},
                               {}, -1);
    drain(pipeFds[0], Clock::now() + std::chrono::seconds(1), nullptr);  // the tracer attaches
    drain(pipeFds[0], Clock::now() + span, nullptr);
    if (tracer > 0) {
      ::kill(tracer, SIGINT);
      ::waitpid(tracer, nullptr, 0);
    }
    std::ifstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
      if ((line.find("clone(") != std::string::npos || line.find("clone3(") != std::string::npos) &&
          line.find("CLONE_THREAD") != std::string::npos && line.find("resumed>") == std::string::npos) {
        ++idle->threadsStarted;
      }
      if (line.find("connect(") != std::string::npos && line.find(".X11-unix") != std::string::npos &&
          line.find("resumed>") == std::string::npos) {
        ++idle->xConnections;
      }
    }
    std::filesystem::remove(trace);
    if (tracer <= 0) idle->threadsStarted = idle->xConnections = -1;
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(pipeFds[0]);
  return idle;
}

std::string privateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-bench-XXXXXX").string();
  const char* made = ::mkdtemp(pattern.data());
  return std::string(made != nullptr ? made : "/tmp");
}

void report(benchmark::State& state, const std::optional<Idle>& idle) {
  if (!idle) {
    state.SkipWithError("the program did not paint its window (an X display is needed: scripts/desktop-session)");
    return;
  }
  for (auto _ : state) state.SetIterationTime(std::max(idle->cpuPercent, 1e-6));
  state.counters["cpu_pct_of_core"] = idle->cpuPercent;
  state.counters["threads_started"] = idle->threadsStarted;
  state.counters["x_connections"] = idle->xConnections;
}

std::optional<Idle> bare;
std::optional<Idle> program;

struct Resident {
  long long beforeKb = -1;
  long long afterKb = -1;
  std::string screen;
};
std::optional<Resident> resident;

// Runs the run script and reads the resident sizes it prints.
std::optional<Resident> measureRunResident() {
  ::setenv("KESTRUNE_BUILD_DIR", KESTRUNE_BUILD_DIR, 1);
  const std::string command = std::string("bash '") + KESTRUNE_RUN_RESIDENT_SCRIPT + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  Resident r;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream words(line);
    std::string a, b, c;
    long long kb = -1;
    words >> a >> b >> c >> kb;
    if (a == "resident" && c == "run:") (b == "before" ? r.beforeKb : r.afterKb) = kb;
    if (a == "screen:") r.screen = b;
  }
  if (::pclose(out) != 0 || r.beforeKb < 0 || r.afterKb < 0) return std::nullopt;
  return r;
}

void BM_BareQtWindowIdle(benchmark::State& state) {
  if (!bare) bare = measureIdle(KESTRUNE_BARE_QT_WINDOW, {});
  report(state, bare);
}

void BM_KestruneIdle(benchmark::State& state) {
  if (!program) {
    const std::string home = privateHome();
    program = measureIdle(KESTRUNE_APP_PROGRAM,
                           {"KESTRUNE_DIAGNOSTICS=1", "KESTRUNE_SUPPRESS_PERMISSION_PROMPTS=1",
                            // Nothing answers here: sign-in and the update check fail quietly.
                            "KESTRUNE_BACKEND_URL=http://127.0.0.1:9", "KESTRUNE_API_KEY=pk-bench",
                            "KESTRUNE_APPCAST_URL=http://127.0.0.1:9/appcast.xml",
                            "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache"});
  }
  report(state, program);
}

void BM_KestruneResidentAfterRun(benchmark::State& state) {
  if (!resident) resident = measureRunResident();
  if (!resident) {
    state.SkipWithError("the run in the window did not complete (see the script's output above)");
    return;
  }
  const double growthMb = static_cast<double>(resident->afterKb - resident->beforeKb) / 1024.0;
  for (auto _ : state) state.SetIterationTime(std::max(growthMb, 1e-6));
  state.counters["resident_before_mb"] = static_cast<double>(resident->beforeKb) / 1024.0;
  state.counters["resident_after_mb"] = static_cast<double>(resident->afterKb) / 1024.0;
  state.counters["growth_mb"] = growthMb;
}

BENCHMARK(BM_BareQtWindowIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestruneIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestruneResidentAfterRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "bench_idle_window needs an X display (scripts/desktop-session)\n";
  }
  benchmark::Initialize(&argc, argv);
  kestrune::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (program && bare) {
    std::cout << "idle minute, kestrune: " << program->threadsStarted << " threads started (goal at most 3), "
              << program->xConnections << " X connections opened (goal at most 3), " << program->cpuPercent
              << " % of a core (goal below 0.2; bare Qt window " << bare->cpuPercent << " %)\n";
  }
  if (resident) {
    std::cout << "one run, kestrune at " << resident->screen << ": resident " << resident->beforeKb / 1024
              << " MB before, " << resident->afterKb / 1024 << " MB after (+"
              << (resident->afterKb - resident->beforeKb) / 1024 << " MB; goal at most +10 MB at 1920x1080)\n";
  }
  benchmark::Shutdown();
  return 0;
}
