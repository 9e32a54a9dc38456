#pragma once

// The error of a model module whose answer cannot be used: a message, shown after the module's
// fixed description prefix.

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrune {

class ModelAnswerError : public std::runtime_error {
 public:
  ModelAnswerError(std::string_view prefix, std::string message)
      : std::runtime_error(std::string(prefix) + message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // The prefix followed by the message (also what()).
  std::string description() const { return what(); }

 private:
  std::string message_;
};

}  // namespace kestrune
