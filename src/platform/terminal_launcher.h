#pragma once

// A visible terminal window that runs one program, started detached from us.

#include <memory>
#include <string>
#include <vector>

namespace kestrune::platform {

class TerminalWindow {
 public:
  virtual ~TerminalWindow() = default;
  // True once the terminal emulator has ended with a failure status (it could not open its
  // window or run the program). An emulator that is still running, or one that handed the
  // program to a server and ended with success, has not failed.
  virtual bool failed() = 0;
};

class TerminalLauncher {
 public:
  virtual ~TerminalLauncher() = default;
  // Opens a terminal window that runs `arguments` (arguments[0] an absolute path) as an
  // argument vector. Throws ProcessLaunchError (platform/process.h) when no terminal emulator
  // is present or it cannot be started.
  virtual std::unique_ptr<TerminalWindow> open(const std::vector<std::string>& arguments) = 0;
};

}  // namespace kestrune::platform
