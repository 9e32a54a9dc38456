#include "platform/linux/process_launch.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "platform/linux/linux_process.h"

namespace kestrune::platform::xdg {

namespace {

LaunchResult failure(std::string explanation) {
  LaunchResult result;
  result.explanation = std::move(explanation);
  return result;
}

LaunchResult startResolved(const std::vector<std::string>& argv, const std::optional<std::string>& workingDirectory) {
  pid_t pid = 0;
  try {
    pid = spawnDetached(argv, workingDirectory);
  } catch (const ProcessLaunchError& e) {
    return failure(e.what());
  }
  // Nobody else waits for the child: reap it when it ends so that it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  LaunchResult result;
  result.started = true;
  result.pid = pid;
  return result;
}

}  // namespace

std::optional<std::string> findExecutableOnPath(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  return findProgram(std::string(name));
}

LaunchResult startProgram(const std::vector<std::string>& argv, const std::optional<std::string>& workingDirectory) {
  if (argv.empty() || argv.front().empty()) return failure("no program to run");
  std::optional<std::string> program = findProgram(argv.front());
  if (!program) return failure("program not found: " + argv.front());
  std::vector<std::string> resolved = argv;
  resolved.front() = *program;
  return startResolved(resolved, workingDirectory);
}

LaunchResult startProgramInTerminal(const std::vector<std::string>& argv, const std::optional<std::string>& workingDirectory) {
  if (argv.empty() || argv.front().empty()) return failure("no program to run");
  // The terminal looks the program up itself; refuse here what startProgram would not run.
  if (!findProgram(argv.front())) return failure("program not found: " + argv.front());
  std::vector<std::string> full;
  try {
    full = terminalCommandLine(defaultTerminalEmulators(), argv);
  } catch (const ProcessLaunchError& e) {
    return failure(e.what());
  }
  return startResolved(full, workingDirectory);
}

}  // namespace kestrune::platform::xdg
