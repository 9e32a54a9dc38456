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
    return [this](LogChannel channel, std::string message) {
      std::lock_guard lock(mutex_);
      channels_.push_back(channel);
      messages_.push_back(std::move(message));
    };
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The channel of each message, in the same order.
  std::vector<LogChannel> channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<LogChannel> channels_;
};

}  // namespace kestrune::testing
