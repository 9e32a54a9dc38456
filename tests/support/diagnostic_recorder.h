#pragma once

// Records the messages of diagnostic lines instead of writing them.

#include <mutex>
#include <string>
#include <vector>

#include "backend/backend_diagnostics.h"

namespace kestrune::testing {

class DiagnosticRecorder {
 public:
  DiagnosticWriter writer() {
    return [this](LogChannel, std::string message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    };
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace kestrune::testing
