#pragma once

// One decision request from end to end: the route-1 call with its streamed answer, the decoding
// and validation of the decision text, and the assistant report of a decision that tells or asks
// the user something.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/module01/decision_stream.h"
#include "backend/module01/module01_models.h"
#include "platform/display.h"

namespace kestrune {

class Module07;

namespace Module01Texts {
// Titles of the assistant report of a statusNote and of an inputNeeded decision. The chat window
// shows a question only under the second title.
inline constexpr std::string_view statusReportTitle = "Assistant Report";
inline constexpr std::string_view questionReportTitle = "Assistant Message";
static_assert(questionReportTitle.size() == 17);
}  // namespace Module01Texts

namespace Module01 {

// Asks the decision module for the next step. Throws what the sign-in, the gateway, the stream
// and the decoder throw (Module01Error of an early decision that fails validation included).
// When a step was handed over early and the final text cannot be decoded, the handed-over
// decision is returned: its step is already under way.
Module01Models::StageOneResponse requestDecision(Module07& gateway, platform::Display& display,
                                                 const Module01Models::StageOneRequest& request,
                                                 const EarlyDecisionCallback& onEarlyDecision = {},
                                                 std::stop_token stop = {});

// The text to report for a statusNote ("message") or inputNeeded ("question") decision, trimmed;
// nothing for any other decision or a missing parameter.
std::optional<std::string> reportText(const Module01Models::StageOneResponse& decision);

}  // namespace Module01
}  // namespace kestrune
