#pragma once

// What the chat window shows: the transcript entries and the window's fixed content. Plain
// values; the chat model creates, grows and filters them.

#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/uuid.h"

namespace kestrune {

enum class KestrunePublishingMessageRole { user, assistant, action };

struct KestrunePublishingMessage {
  Uuid id = Uuid::random();
  KestrunePublishingMessageRole role = KestrunePublishingMessageRole::assistant;
  std::optional<std::string> title;  // shown above action messages only
  std::string text;                  // the only field that changes after creation
  SystemTime timestamp;
  std::optional<std::string> actionKind;  // an action-kind name, for the title's accent colour
  bool isQuestion = false;
  bool isHidden = false;  // kept in the transcript, left out of the visible list

  bool operator==(const KestrunePublishingMessage&) const = default;
};

enum class KestrunePublishingStepState { completed, active, pending };

// An sRGB colour at full opacity, channels in 1/255.
struct PaletteColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const PaletteColor&) const = default;
};

struct KestrunePublishingCapability {
  Uuid id = Uuid::random();
  std::string symbolName;
  std::string title;
  std::string detail;
  PaletteColor tint;
  double intensity = 0;
};

struct KestrunePublishingStep {
  Uuid id = Uuid::random();
  std::string title;
  std::string detail;
  KestrunePublishingStepState state = KestrunePublishingStepState::pending;
};

struct KestrunePublishingMetric {
  Uuid id = Uuid::random();
  std::string label;
  std::string value;
};

struct KestrunePublishingUIState {
  std::string headline;
  std::string subheadline;
  std::string statusLabel;
  std::string statusCaption;
  std::string controlNote;
  std::vector<KestrunePublishingCapability> capabilities;
  std::vector<KestrunePublishingStep> steps;
  std::vector<KestrunePublishingMessage> messages;
  std::vector<KestrunePublishingMetric> metrics;

  // The window's built-in content, made once on first use (safe against a concurrent first use).
  static const KestrunePublishingUIState& defaultState();
};

// The two permissions the window shows, in this order.
struct PublishingPermissionStatus {
  bool screenRecordingGranted = false;
  bool accessibilityGranted = false;
  bool operator==(const PublishingPermissionStatus&) const = default;
};

}  // namespace kestrune
