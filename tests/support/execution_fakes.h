/*
 * Records every call the executor makes to launch applications, run shell commands and ask for
 * accessibility trust, and lets a test choose the outcome: an error to throw, reports to deliver
 * or the answer to give.
 */
#pragma once

// Fakes of the services the executor calls: application launch, the shell runner and the
// shell's permission prompts. Each records its calls.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "execution/app_launcher.h"
#include "execution/executor_error.h"
#include "execution/permission_gate.h"
#include "execution/shell_command_runner.h"

namespace kestrune::testing {

class FakeAppLauncher final : public AppLauncher {
 public:
  struct Call {
    std::string target;
    std::string bundleIdentifier;
  };
  void launch(const std::string& target, const std::string& bundleIdentifier, std::stop_token) override {
    calls.push_back({target, bundleIdentifier});
    // The call is recorded before the failure is thrown, so a failed launch still shows in calls.
    if (failure) throw *failure;
  }
  std::vector<Call> calls;
  std::optional<ExecutorError> failure;
};

class FakeShellCommandRunner final : public ShellCommandRunner {
 public:
  void runShellCommand(const std::string& command, const std::function<void(ShellCommandExecutionReport)>& record,
                       std::stop_token) override {
    commands.push_back(command);
    // Each stored report is delivered once per call with its command replaced by the one actually
    // run.
    for (const ShellCommandExecutionReport& report : reportsPerCall) {
      ShellCommandExecutionReport copy = report;
      copy.command = command;
      record(std::move(copy));
    }
    // Reports are delivered first, so a failing command still records them.
    if (failure) throw *failure;
  }
  std::vector<std::string> commands;
  std::vector<ShellCommandExecutionReport> reportsPerCall;  // recorded on every call
  std::optional<ExecutorError> failure;
};

class FakePermissionPrompts final : public PermissionPrompts {
 public:
  // Records whether the prompt was forced and always gives the set answer.
  bool ensureAccessibilityTrusted(bool force) override {
    forces.push_back(force);
    return answer;
  }
  std::vector<bool> forces;  // one entry per call
  bool answer = false;
};

}  // namespace kestrune::testing
