/*
 * Builds the error for a decision answer that cannot be used, holding its kind, message and retry
 * feedback, with a description made of the fixed error prefix followed by the message.
 */
#include "backend/module01/module01_error.h"

#include <utility>

#include "backend/module01/module01_texts.h"

namespace kestrune::Module01 {

Module01Error::Module01Error(Kind kind, std::string message, std::string retryFeedback)
    : kind_(kind), message_(std::move(message)), retryFeedback_(std::move(retryFeedback)) {
  description_ = std::string(Module01Texts::errorPrefix) + message_;
}

Module01Error Module01Error::invalidAnswer(std::string message) {
  // An invalid answer carries no retry feedback.
  return Module01Error(Kind::invalidAnswer, std::move(message), std::string());
}

Module01Error Module01Error::rejectedAnswer(std::string message, std::string retryFeedback) {
  return Module01Error(Kind::rejectedAnswer, std::move(message), std::move(retryFeedback));
}

}  // namespace kestrune::Module01
