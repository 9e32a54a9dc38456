#pragma once

// Fixed texts of the decision module whose length the protocol with the model fixes. Each one
// is a single constant, used alike by every operation that needs it.

#include <string_view>

namespace kestrune::decision_texts {

// Keys of the decision answer.
inline constexpr std::string_view actionTypeKey = "actionType";
inline constexpr std::string_view parametersKey = "parameters";
// The optional note that the model asks to keep for later turns.
inline constexpr std::string_view noteKey = "important_info_for_future_steps";
inline constexpr std::string_view noteTopicKey = "topic";
inline constexpr std::string_view noteValueKey = "value";
// Members of an application-target object.
inline constexpr std::string_view targetNameKey = "name";
inline constexpr std::string_view targetAppKey = "app";
inline constexpr std::string_view alternativeBundleKey = "bundleIdentifier";

// Readable description prefix of a decision error.
inline constexpr std::string_view errorPrefix = "Module01 response invalid: ";

// Tags around one earlier decision and its planned action in the prompt.
inline constexpr std::string_view decisionEntryOpening = "<decision";
inline constexpr std::string_view decisionEntryClosing = "\n</decision>";
inline constexpr std::string_view plannedActionOpening = "              <planned_action>";
inline constexpr std::string_view plannedActionClosing = "              </planned_action>";

static_assert(noteKey.size() == 31);
static_assert(alternativeBundleKey.size() == 16);
static_assert(errorPrefix.size() == 27);
static_assert(decisionEntryOpening.size() == 9);
static_assert(decisionEntryClosing.size() == 12);
static_assert(plannedActionOpening.size() == 30);
static_assert(plannedActionClosing.size() == 31);

}  // namespace kestrune::decision_texts
