#pragma once

// The decision module's error for an answer that cannot be used.

#include <exception>
#include <string>

namespace kestrune::DecisionModule {

class DecisionError : public std::exception {
 public:
  enum class Kind {
    invalidAnswer,   // cannot be parsed, is not a decision, or fails validation
    rejectedAnswer,  // failed validation with a coordinate off the grid: carries retry feedback
  };

  static DecisionError invalidAnswer(std::string message);
  static DecisionError rejectedAnswer(std::string message, std::string retryFeedback);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Empty for invalidAnswer.
  const std::string& retryFeedback() const { return retryFeedback_; }

  // The fixed prefix followed by the message; never includes the retry feedback.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  DecisionError(Kind kind, std::string message, std::string retryFeedback);
  Kind kind_;
  std::string message_;
  std::string retryFeedback_;
  std::string description_;
};

}  // namespace kestrune::DecisionModule
