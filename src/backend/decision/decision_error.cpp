/*
 * Builds the decision module's error values: each factory fixes the kind, and invalid answers
 * carry empty retry feedback.
 */
#include "backend/decision/decision_error.h"

#include <utility>

#include "backend/decision/decision_texts.h"

namespace kestrune::DecisionModule {

DecisionError::DecisionError(Kind kind, std::string message, std::string retryFeedback)
    : kind_(kind), message_(std::move(message)), retryFeedback_(std::move(retryFeedback)) {
  // Built once here so what() can return a pointer into storage that lives as long as the error.
  description_ = std::string(decision_texts::errorPrefix) + message_;
}

DecisionError DecisionError::invalidAnswer(std::string message) {
  return DecisionError(Kind::invalidAnswer, std::move(message), std::string());
}

DecisionError DecisionError::rejectedAnswer(std::string message, std::string retryFeedback) {
  return DecisionError(Kind::rejectedAnswer, std::move(message), std::move(retryFeedback));
}

}  // namespace kestrune::DecisionModule
