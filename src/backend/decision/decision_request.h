#pragma once

// One decision request from end to end: the route-1 call with its streamed answer and the
// decoding and validation of the decision text; and the assistant report of a decision that
// tells or asks the user something, which the run posts once it has the decision.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/decision/decision_stream.h"
#include "backend/decision/decision_models.h"
#include "platform/display.h"

namespace kestrune {

class BackendGateway;

namespace decision_texts {
// Titles of the assistant report of a statusNote and of an inputNeeded decision. The chat window
// shows a question only under the second title.
inline constexpr std::string_view statusReportTitle = "Assistant Report";
inline constexpr std::string_view questionReportTitle = "Assistant Message";
static_assert(questionReportTitle.size() == 17);
}  // namespace decision_texts

namespace DecisionModule {

// Asks the decision module for the next step. Throws what the sign-in, the gateway, the stream
// and the decoder throw (DecisionError of an early decision that fails validation included).
// When a step was handed over early and the final text cannot be decoded, the handed-over
// decision is returned: its step is already under way.
Decision requestDecision(BackendGateway& gateway, platform::Display& display,
                                                 const DecisionRequest& request,
                                                 const EarlyDecisionCallback& onEarlyDecision = {},
                                                 std::stop_token stop = {});

// The text to report for a statusNote ("message") or inputNeeded ("question") decision, trimmed;
// nothing for any other decision or a missing parameter.
std::optional<std::string> reportText(const Decision& decision);

// The assistant report of a decision: its report text under the question title for inputNeeded,
// under the report title for statusNote; nothing when there is no text or it is blank.
struct DecisionReport {
  std::string title;
  std::string text;
};
std::optional<DecisionReport> assistantReportOf(const Decision& decision);

}  // namespace DecisionModule
}  // namespace kestrune
