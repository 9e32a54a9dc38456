/*
 * Turns window state into plain decisions for the widgets: whether a submit counts, which single
 * loading row ends the transcript and its text, which messages get rows, clamped paddings and
 * widths, and an action kind's accent colour. WorkspaceIntro is a small state machine.
 * permissionsChanged starts the typing the first time both permissions are granted. The caller
 * then passes typeSteps the number of pauses elapsed so far, and finish or a later permission
 * change jumps to the full texts. startConversation is a separate one-way latch.
 */
#include "app/model/workspace_rules.h"

#include <algorithm>

#include "foundation/action_vocabulary.h"
#include "foundation/text.h"

namespace kestrune {

bool composerAcceptsSubmit(bool isComposerReady, std::string_view composerText) {
  if (!isComposerReady) return false;
  // Whitespace and newlines alone count as blank, so a text of only spaces or returns is refused
  // even while the composer is ready.
  return !text::trimWhitespaceAndNewlines(composerText).empty();
}

TranscriptLoadingRow transcriptLoadingRow(const TranscriptActivity& activity) {
  // The checks run in priority order: a pending permission outranks a pending user answer, which
  // outranks a running run, so several true flags still give one row.
  if (activity.isWaitingForPermission) return TranscriptLoadingRow::waitingForPermission;
  if (activity.isWaitingForUserInput) return TranscriptLoadingRow::waitingForResponse;
  // An active run stops showing executing once its report has been revealed, and then falls
  // through to the gate check.
  if (activity.isRunActive && !activity.hasRevealedRunReport) return TranscriptLoadingRow::executing;
  if (activity.isGateRunning) return TranscriptLoadingRow::gateThinking;
  return TranscriptLoadingRow::none;
}

std::string_view loadingRowText(TranscriptLoadingRow row) {
  switch (row) {
    case TranscriptLoadingRow::waitingForPermission:
      return waitingForPermissionRowText;
    case TranscriptLoadingRow::waitingForResponse:
      return waitingForResponseRowText;
    case TranscriptLoadingRow::executing:
      return executingRowText;
    case TranscriptLoadingRow::gateThinking:
    // Both leave the switch for the empty view below, so callers get no status text for them.
    case TranscriptLoadingRow::none:
      break;
  }
  return {};
}

std::vector<std::size_t> visibleMessageIndexes(const std::vector<ChatMessage>& messages) {
  std::vector<std::size_t> out;
  // Reserving the full size needs one allocation even when nothing is hidden; the indexes come out
  // in ascending order.
  out.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i)
    if (!messages[i].isHidden) out.push_back(i);
  return out;
}

bool showsTitleLine(const ChatMessage& message) {
  // A title that is present but empty counts as no title, and only the action role qualifies.
  return message.role == ChatRole::action && message.title.has_value() && !message.title->empty();
}

// Takes 18% of the height, clamped to 110..170: a height of 800 gives 144, 500 gives 110 and 1000
// gives 170.
double heroTopPadding(double workspaceHeight) { return std::min(170.0, std::max(110.0, 0.18 * workspaceHeight)); }

double permissionCardTopPadding(double workspaceHeight, bool hasStartedConversation) {
  // Once the conversation has started this is 3% clamped to 18..32, so 800 gives 24; before that
  // it is 5% clamped to 24..44, so 800 gives 40.
  if (hasStartedConversation) return std::min(32.0, std::max(18.0, 0.03 * workspaceHeight));
  return std::min(44.0, std::max(24.0, 0.05 * workspaceHeight));
}

// Takes 84% of the width, capped at 900; at the 720 workspace content width that is 604.8.
double indicatorMaxWidth(double contentWidth) { return std::min(0.84 * contentWidth, 900.0); }
// Takes 72% of the width, capped at 700; at 720 that is 518.4.
double userBubbleMaxWidth(double contentWidth) { return std::min(0.72 * contentWidth, 700.0); }

std::optional<AccentColor> actionKindAccentColor(std::string_view actionKind) {
  using Kind = ActionType::Kind;
  // Parses the raw name through the action vocabulary and switches on its kind; the three mouse
  // clicks share one colour.
  switch (ActionType::fromRawValue(actionKind).kind()) {
    case Kind::launchApp:
      return AccentColor{0, 0.78, 1};
    case Kind::typeText:
      return AccentColor{0, 0.72, 0.18};
    case Kind::shellCommand:
      return AccentColor{0.4, 0.24, 0.08};
    case Kind::pressShortcut:
      return AccentColor{0.56, 0, 0.92};
    case Kind::mouseLeftClick:
    case Kind::mouseRightClick:
    case Kind::mouseDoubleLeftClick:
      return AccentColor{1, 0.05, 0.16};
    case Kind::mouseDragAndDrop:
      return AccentColor{0, 0.22, 1};
    case Kind::scrollUpDown:
      return AccentColor{1, 0.56, 0};
    case Kind::inputNeeded:
      return AccentColor{1, 0, 0.72};
    case Kind::statusNote:
      return AccentColor{0.58, 0.84, 0};
    // The custom kind gets no colour and leaves the switch for the nullopt below.
    case Kind::custom:
      break;
  }
  return std::nullopt;
}

// The grapheme counts are read from the moved-in members, not the moved-from parameters. This
// works because the members are declared texts first, then counts, so they are initialized in that
// order.
WorkspaceIntro::WorkspaceIntro(std::string headline, std::string subheadline)
    : headline_(std::move(headline)),
      subheadline_(std::move(subheadline)),
      headlineCount_(text::graphemeCount(headline_)),
      subheadlineCount_(text::graphemeCount(subheadline_)) {}

// lastPermissionTest_ starts empty, so the first call always gets past this check. A repeated call
// with the same result returns false without touching any state.
bool WorkspaceIntro::permissionsChanged(bool bothGranted) {
  if (lastPermissionTest_ == bothGranted) return false;
  lastPermissionTest_ = bothGranted;
  // The typing of the previous test is cancelled: a cancelled intro still finishes, at once.
  if (isTyping()) finish();
  // Once the intro has started, any later grant returns false, so it never plays twice; a refusal
  // only records the test.
  if (!bothGranted || hasStartedIntro_) return false;
  hasStartedIntro_ = true;
  typedHeadline_.clear();
  typedSubheadline_.clear();
  isIntroComplete_ = false;
  // Two empty texts give zero steps, so the intro completes at once without any typeSteps call.
  if (stepCount() == 0) isIntroComplete_ = true;
  return true;
}

void WorkspaceIntro::typeSteps(std::size_t steps) {
  if (!isTyping()) return;
  // steps counts all pauses since typing began, not new ones, and is clamped so an overdue timer
  // shows the full texts. With a 5-grapheme headline and 10 steps in all, steps 7 gives the whole
  // headline and 2 graphemes of the subheadline.
  steps = std::min(steps, stepCount());
  typedHeadline_ = text::graphemePrefix(headline_, std::min(steps, headlineCount_));
  typedSubheadline_ = steps > headlineCount_ ? text::graphemePrefix(subheadline_, steps - headlineCount_) : std::string();
  // Completion comes only from reaching the last step, which makes isTyping false and turns later
  // calls into no-ops.
  if (steps == stepCount()) isIntroComplete_ = true;
}

void WorkspaceIntro::finish() {
  // Before the intro has started there is nothing to finish: the typed texts stay empty and the
  // intro is not marked complete.
  if (!hasStartedIntro_) return;
  typedHeadline_ = headline_;
  typedSubheadline_ = subheadline_;
  isIntroComplete_ = true;
}

bool WorkspaceIntro::startConversation() {
  // The flag is one-way: nothing here resets it.
  if (hasStartedConversation_) return false;
  hasStartedConversation_ = true;
  return true;
}

}  // namespace kestrune
