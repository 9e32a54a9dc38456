#pragma once

// The two model services that the chat window asks: the conversation gate and the summariser.
// Both answer asynchronously: a call returns at once, the request runs elsewhere, and the
// completion runs later on the window's event loop, exactly once.

#include <functional>
#include <optional>
#include <string>

#include "backend/gate/conversation_gate.h"

namespace kestrune {

class GateService {
 public:
  virtual ~GateService() = default;
  // The gate's answer for the message given the context, or nothing when no usable answer came.
  using Completion = std::function<void(std::optional<GateResult>)>;
  virtual void evaluate(std::string context, std::string message, Completion done) = 0;
};

class SummaryService {
 public:
  virtual ~SummaryService() = default;
  // The new running summary, or nothing when the request failed.
  using Completion = std::function<void(std::optional<std::string>)>;
  virtual void summarize(std::string summary, std::optional<std::string> role, std::string turnText,
                         Completion done) = 0;
};

}  // namespace kestrune
