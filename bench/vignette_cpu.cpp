// CPU cost of the activity frame while it pulses: the share of one core used by this program and
// by the X server over 10 s with the frame on one screen and on two (xrandr monitors), against
// the same 10 s of an idle Qt event loop in the same process. A compositing manager (xcompmgr)
// runs for the measurement, since only then does the frame pulse.
// Needs the virtual desktop: scripts/desktop-session build/dev/bench/bench_vignette_cpu
// Goal: under 2% of one core for the program.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/ui/vignette.h"
#include "bench/process_cpu.h"
#include "bench/ratio_reporter.h"
#include "platform/initialize.h"
#include "platform/desktop.h"
#include "support/fixture_app.h"

namespace kestrune {
namespace {

constexpr int kSeconds = 10;

// One QApplication is made on the first call and kept for the process's life, so the one-screen
// and two-screen runs share it.
QApplication& app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Runs the event loop (sleeping between events) for the span.
void pump(int ms) {
  // The single-shot timer quits the local loop after ms milliseconds; until then exec() blocks and
  // handles whatever events arrive.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Returns user plus system CPU time of this process in seconds, adding the whole seconds and the
// microseconds separately.
double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The X server's process: the one holding the listening socket of this DISPLAY.
pid_t xServerPid() {
  // Turns a DISPLAY such as ":1" into /tmp/.X11-unix/X1, finds that socket's line in
  // /proc/net/unix, then looks for the process with an fd linked to "socket:[inode]"; returns -1
  // if any step finds nothing.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return -1;
  std::smatch m;
  const std::string d(display);
  if (!std::regex_search(d, m, std::regex(R"(:(\d+))"))) return -1;
  const std::string socketPath = "/tmp/.X11-unix/X" + m[1].str();
  std::ifstream unix("/proc/net/unix");
  std::string line, inode;
  while (std::getline(unix, line)) {
    if (line.size() >= socketPath.size() && line.ends_with(socketPath)) {
      std::istringstream fields(line);
      std::string f;
      // Reads up to seven fields; the last one read is kept as the inode.
      for (int i = 0; i < 7 && fields >> f; ++i) {}
      inode = f;
      break;
    }
  }
  if (inode.empty()) return -1;
  const std::string wanted = "socket:[" + inode + "]";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only numeric /proc entries are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (dirent* fd = readdir(fds)) {
      char target[256] = {};
      const std::string link = fdDir + "/" + fd->d_name;
      // readlink adds no terminator; the zeroed buffer and the size minus one keep target
      // terminated.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && wanted == target) found = static_cast<pid_t>(std::stol(pid));
    }
    closedir(fds);
    // Stops at the first process holding the socket; fd directories that cannot be opened were
    // skipped above.
    if (found > 0) break;
  }
  closedir(proc);
  return found;
}

struct Share {
  double program = 0, server = 0;
};

// Percent of one core is the CPU-seconds difference times 100 over the span, e.g. 0.15 s over 10 s
// gives 1.5. With no server pid, the server share is 0.
Share measure(pid_t server, int seconds) {
  const double own0 = ownCpuSeconds(), x0 = server > 0 ? kestrune::bench::processCpuSeconds(server) : 0;
  pump(seconds * 1000);
  const double own1 = ownCpuSeconds(), x1 = server > 0 ? kestrune::bench::processCpuSeconds(server) : 0;
  return {100.0 * (own1 - own0) / seconds, 100.0 * (x1 - x0) / seconds};
}

void BM_PulsingFrame(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs the virtual desktop (scripts/desktop-session)");
    return;
  }
  app();
  // state.range(0) is the Arg value, 1 or 2.
  const bool twoScreens = state.range(0) == 2;
  std::string output;
  if (twoScreens) {
    const std::string query = testing::commandOutput("xrandr --query");
    std::smatch m;
    // Takes the first output listed as connected.
    if (std::regex_search(query, m, std::regex(R"((?:^|\n)(\S+) connected)"))) output = m[1].str();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const std::string half = std::to_string(screen.width() / 2), height = std::to_string(screen.height());
    // Splits the primary screen into two monitors side by side; on a 1920x1080 screen this gives
    // 960/300x1080/200+0+0 here and +960+0 for the right one.
    testing::runCommand("xrandr --setmonitor KestruneBenchL " + half + "/300x" + height + "/200+0+0 " + output);
    testing::runCommand("xrandr --setmonitor KestruneBenchR " + half + "/300x" + height + "/200+" + half + "+0 none");
    pump(1000);
  }
  // The child runs xcompmgr; if exec fails it leaves at once with 127 rather than returning into
  // the benchmark.
  const pid_t compositor = fork();
  if (compositor == 0) {
    execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::unique_ptr<platform::DesktopReadings> readings = platform::createDesktopReadings();
  // Waits up to 50 × 100 ms = 5 s for a compositing manager to show up, then goes on either way.
  for (int i = 0; i < 50 && !readings->compositingManagerRunning(); ++i) pump(100);
  const pid_t server = xServerPid();
  Share idle, pulsing;
  std::size_t windows = 0;
  for (auto _ : state) {
    // The idle share is taken before the presenter exists, so it is the same loop without the
    // frame.
    idle = measure(server, kSeconds);
    ui::VignettePresenter presenter([&] { return readings->compositingManagerRunning(); });
    presenter.show();
    windows = presenter.windowCount();
    pulsing = measure(server, kSeconds);
    presenter.hide();
    // Lets the hide reach the display before the presenter goes at the end of the iteration.
    pump(100);
  }
  // Stops the compositor and reaps it, also when its exec failed.
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  if (twoScreens) {
    testing::runCommand("xrandr --delmonitor KestruneBenchL");
    testing::runCommand("xrandr --delmonitor KestruneBenchR");
    // The primary output is set back only when one was found.
    if (!output.empty()) testing::runCommand("xrandr --output " + output + " --primary");
  }
  state.counters["screens"] = static_cast<double>(windows);
  state.counters["program_pct_of_core"] = pulsing.program;
  state.counters["program_idle_pct"] = idle.program;
  state.counters["xserver_pct_of_core"] = pulsing.server;
  state.counters["xserver_idle_pct"] = idle.server;
  state.counters["program_goal_met"] = pulsing.program < 2.0 ? 1 : 0;
}
// One iteration per argument: each run takes two 10 s spans plus setup.
BENCHMARK(BM_PulsingFrame)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrune

int main(int argc, char** argv) { return kestrune::bench::runPlain(argc, argv); }
