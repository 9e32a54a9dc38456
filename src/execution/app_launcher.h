#pragma once

// Application launch as the executor's dispatch calls it.

#include <stop_token>
#include <string>

namespace kestrune {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Resolves the target (free text, possibly empty) and the trimmed bundle identifier
  // (possibly empty) into launch attempts and runs them in order until one succeeds. Throws
  // ExecutorError::executionFailed when none succeeds, also when there was none to run.
  virtual void launch(const std::string& target, const std::string& bundleIdentifier, std::stop_token stop) = 0;
};

}  // namespace kestrune
