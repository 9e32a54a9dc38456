/*
 * Keeps defaults in a locked map of strings and counts writes.
 */
#pragma once

// In-memory user defaults for tests.

#include <map>
#include <mutex>

#include "platform/user_defaults.h"

namespace kestrune {

class FakeUserDefaults final : public UserDefaults {
 public:
  std::optional<std::string> string(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void setString(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::string(value);
    // Replacing a value counts as a write too.
    ++writes_;
  }
  void remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    // Removing a key that was never set still counts as a write.
    ++writes_;
  }
  int writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  int writes_ = 0;
};

}  // namespace kestrune
