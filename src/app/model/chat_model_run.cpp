// The intake of the run: each published state handed to the run presence and the transcript,
// the step results and reports that join the transcript, and the run's callbacks.

#include <utility>

#include "app/model/chat_model.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

bool isWaiting(const PublishedRunState& s) {
  return s.isWaitingForUserInput || s.isWaitingForScreenshotPermission || s.isWaitingForAccessibilityPermission;
}

std::optional<SystemTime> observationTime(const PublishedRunState& s) {
  if (!s.lastObservation) return std::nullopt;
  return s.lastObservation->timestamp;
}

}  // namespace

void ChatModel::reactToRunState(const PublishedRunState& previous, const PublishedRunState& current) {
  if (current.isRunning != previous.isRunning) presence_.runningChanged(current.isRunning);
  if (current.isWaitingForUserInput && !previous.isWaitingForUserInput) handleUserInputWaitChange();
  if (current.isWaitingForScreenshotPermission && !previous.isWaitingForScreenshotPermission) {
    handlePermissionWaitChange();
  }
  if (current.isWaitingForAccessibilityPermission && !previous.isWaitingForAccessibilityPermission) {
    handlePermissionWaitChange();
  }
  if (observationTime(current) != observationTime(previous)) handleObservationChange(observationTime(current));
  // The waits took the glow away; the run going on without any wait brings it back.
  if (previous.isRunning && current.isRunning && isWaiting(previous) && !isWaiting(current)) presence_.showVignette();
}

void ChatModel::handleUserInputWaitChange() {
  setHasRevealedRunReport(false);
  presence_.runWaitsForUser();
}

void ChatModel::handlePermissionWaitChange() {
  handleUserInputWaitChange();
  refreshAccessibilityAndStartProbe();
}

// --- step results and reports -------------------------------------------------------------------

void ChatModel::handleObservationChange(const std::optional<SystemTime>& newTimestamp) {
  if (!runState_.lastObservation) return;
  if (newTimestamp && lastObservationTimestamp_ && *newTimestamp == *lastObservationTimestamp_) return;
  lastObservationTimestamp_ = newTimestamp;
  const Observation observation = *runState_.lastObservation;
  const std::string notice = notices_.noticeFor(observation);
  if (!notice.empty()) transcript_.enqueueAssistantText(notice, observation.timestamp, false, false);
  const std::string line = userFacingText(observation);
  if (line == executionErrorLineText) notices_.noteFailureTold();
  if (!line.empty()) appendObservationLine(line, observation.timestamp);
}

void ChatModel::appendObservationLine(std::string_view text, SystemTime timestamp) {
  std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;
  ChatMessage message;
  message.role = ChatRole::assistant;
  message.text = trimmed;
  message.timestamp = timestamp;
  message.isHidden = true;
  transcript_.appendMessage(std::move(message));
  summary_.recordTurn("assistant", trimmed);
}

void ChatModel::takeRunReport(const AssistantReport& report) {
  enqueueAssistantMessage(report.title, report.text, report.timestamp == SystemTime{} ? clock_.now() : report.timestamp);
}

void ChatModel::enqueueAssistantMessage(std::string_view title, std::string_view text, SystemTime timestamp) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) return;
  if (title == assistantMessageTitle) {
    transcript_.enqueueAssistantText(trimmed, timestamp, true, false);
  } else if (title == assistantReportTitle) {
    notices_.noteFailureTold();  // the run's report says how it went
    transcript_.enqueueAssistantText(trimmed, timestamp, false, true);
  }
}

// --- the run's callbacks ------------------------------------------------------------------------

void ChatModel::installRunCallbacks() {
  presence_.installAnswerCallback();
  // Runs on the orchestrator's threads and reaches the model only through a post.
  orchestrator_.setOnScreenshotPermissionFailure(
      [&loop = loop_, refresh = guarded([this] { refreshAccessibilityAndStartProbe(); })] { loop.post(refresh); });
}

}  // namespace kestrune
