#pragma once

// What the chat window shows: the transcript entries and the window's fixed content. Plain
// values; the chat model creates, grows and filters them.

#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/uuid.h"

namespace kestrune {

enum class ChatRole { user, assistant, action };

struct ChatMessage {
  Uuid id = Uuid::random();
  ChatRole role = ChatRole::assistant;
  std::optional<std::string> title;  // shown above action messages only
  std::string text;                  // the only field that changes after creation
  SystemTime timestamp;
  std::optional<std::string> actionKind;  // an action-kind name, for the title's accent colour
  bool isQuestion = false;
  bool isHidden = false;  // kept in the transcript, left out of the visible list

  bool operator==(const ChatMessage&) const = default;
};

enum class ChatStepState { completed, active, pending };

// An sRGB colour at full opacity, channels in 1/255.
struct PaletteColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const PaletteColor&) const = default;
};

struct ChatCapability {
  Uuid id = Uuid::random();
  std::string symbolName;
  std::string title;
  std::string detail;
  PaletteColor tint;
  double intensity = 0;
};

struct ChatStep {
  Uuid id = Uuid::random();
  std::string title;
  std::string detail;
  ChatStepState state = ChatStepState::pending;
};

struct ChatMetric {
  Uuid id = Uuid::random();
  std::string label;
  std::string value;
};

struct ChatTexts {
  std::string headline;
  std::string subheadline;
  std::string statusLabel;
  std::string statusCaption;
  std::string controlNote;
  std::vector<ChatCapability> capabilities;
  std::vector<ChatStep> steps;
  std::vector<ChatMessage> messages;
  std::vector<ChatMetric> metrics;

  // The window's built-in content, made once on first use (safe against a concurrent first use).
  static const ChatTexts& defaultState();
};

// The two permissions the window shows, in this order.
struct PermissionStatus {
  bool screenRecordingGranted = false;
  bool accessibilityGranted = false;
  bool operator==(const PermissionStatus&) const = default;
};

}  // namespace kestrune
