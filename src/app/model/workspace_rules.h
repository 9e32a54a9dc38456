#pragma once

// The rules behind the chat window's workspace that the widgets only render: when the composer
// takes input and accepts a submit, which loading row ends the transcript, which messages get a
// row, the height-dependent paddings, the accent colour of an action kind, and the intro that
// types the headline and subheadline once. Plain values, GUI thread, no widgets.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/chat_content.h"

namespace kestrune {

// --- composer ------------------------------------------------------------------------------------

inline bool bothPermissionsGranted(const PermissionStatus& status) {
  return status.screenRecordingGranted && status.accessibilityGranted;
}

// The composer takes input once the intro has finished and both permissions are granted.
inline bool composerReady(bool isIntroComplete, const PermissionStatus& status) {
  return isIntroComplete && bothPermissionsGranted(status);
}

// Field and send button: ready, and the chat not locked by a refused request.
inline bool composerEnabled(bool isIntroComplete, const PermissionStatus& status, bool isChatLocked) {
  return composerReady(isIntroComplete, status) && !isChatLocked;
}

// A submit (Return or the send button) goes on to the send action only while the composer is
// ready and the text is not blank; otherwise it is ignored and the text stays.
bool composerAcceptsSubmit(bool isComposerReady, std::string_view composerText);

// --- transcript ----------------------------------------------------------------------------------

enum class TranscriptLoadingRow { none, waitingForPermission, waitingForResponse, executing, gateThinking };

struct TranscriptActivity {
  bool isWaitingForPermission = false;
  bool isWaitingForUserInput = false;
  bool isRunActive = false;
  bool hasRevealedRunReport = false;
  bool isGateRunning = false;
};

// At most one loading row after the messages: the first that applies.
TranscriptLoadingRow transcriptLoadingRow(const TranscriptActivity& activity);

inline constexpr std::string_view waitingForPermissionRowText = "Waiting for permission...";
inline constexpr std::string_view waitingForResponseRowText = "Waiting for your response...";
inline constexpr std::string_view executingRowText = "Executing...";
// The fixed text whose glyphs mask the working-text highlight, whatever the row says.
inline constexpr std::string_view workingHighlightMaskText = "Kestrune is working...";

// The status text of a working-text row; empty for the gate row and for none.
std::string_view loadingRowText(TranscriptLoadingRow row);

// The indexes of the messages that get a row: all but the hidden ones, in order.
std::vector<std::size_t> visibleMessageIndexes(const std::vector<ChatMessage>& messages);

// Whether a message shows its title line: action messages with a non-empty title only.
bool showsTitleLine(const ChatMessage& message);

// --- layout --------------------------------------------------------------------------------------

inline constexpr double workspaceContentWidth = 720;
inline constexpr std::string_view transcriptBottomAnchorID = "publishing-chat-bottom-anchor";

// Top padding of the intro hero for a workspace of height h.
double heroTopPadding(double workspaceHeight);
// Top padding of the permission card, smaller once the conversation has started.
double permissionCardTopPadding(double workspaceHeight, bool hasStartedConversation);
// Widest an indicator row or a non-user message may be for a content width w; and a user bubble.
double indicatorMaxWidth(double contentWidth);
double userBubbleMaxWidth(double contentWidth);

// --- accent colours ------------------------------------------------------------------------------

// An sRGB colour with components as fractions of full intensity.
struct AccentColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const AccentColor&) const = default;
};

// The colour of an action kind's title, read with the alias-tolerant action parser; none for a
// name outside the vocabulary.
std::optional<AccentColor> actionKindAccentColor(std::string_view actionKind);

// --- intro ---------------------------------------------------------------------------------------

// The pause before each typed character of the intro.
inline constexpr int introCharacterPauseMs = 28;

// The intro that types the headline, then the subheadline, once per workspace. Typing starts the
// first time both permissions are granted; a change of the permissions while it types finishes
// it at once with the full texts; it never plays twice. The first accepted submit starts the
// conversation, which removes the hero for good.
class WorkspaceIntro {
 public:
  WorkspaceIntro(std::string headline, std::string subheadline);

  // The permission test as the workspace sees it now (when shown, and on every change). Returns
  // true when typing begins with this call.
  bool permissionsChanged(bool bothGranted);

  // Shows the characters that are due after `steps` pauses; completes after the last one.
  void typeSteps(std::size_t steps);
  // Finishes at once with the full texts.
  void finish();

  // Pauses in the whole intro: one per character of both texts.
  std::size_t stepCount() const { return headlineCount_ + subheadlineCount_; }

  const std::string& typedHeadline() const { return typedHeadline_; }
  const std::string& typedSubheadline() const { return typedSubheadline_; }
  bool hasStartedIntro() const { return hasStartedIntro_; }
  bool isIntroComplete() const { return isIntroComplete_; }
  bool isTyping() const { return hasStartedIntro_ && !isIntroComplete_; }

  bool hasStartedConversation() const { return hasStartedConversation_; }
  // The first accepted submit; later calls change nothing. True when this call started it.
  bool startConversation();

 private:
  std::string headline_;
  std::string subheadline_;
  std::size_t headlineCount_;
  std::size_t subheadlineCount_;
  std::string typedHeadline_;
  std::string typedSubheadline_;
  std::optional<bool> lastPermissionTest_;
  bool hasStartedIntro_ = false;
  bool isIntroComplete_ = false;
  bool hasStartedConversation_ = false;
};

}  // namespace kestrune
