#pragma once

// The one error type of every executor primitive: a kind and a message. Its readable
// description is the message itself.

#include <exception>
#include <string>
#include <string_view>

namespace kestrune {

class ExecutorError : public std::exception {
 public:
  enum class Kind { unsupportedAction, missingInput, executionFailed };

  ExecutorError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static ExecutorError unsupportedAction(std::string_view message) { return {Kind::unsupportedAction, std::string(message)}; }
  static ExecutorError missingInput(std::string_view message) { return {Kind::missingInput, std::string(message)}; }
  static ExecutorError executionFailed(std::string_view message) { return {Kind::executionFailed, std::string(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& description() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace kestrune
