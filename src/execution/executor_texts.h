#pragma once

// The executor's own message texts. Their lengths are part of what other code and tests rely
// on, so each one is checked here.

#include <string_view>

namespace kestrune::executor_texts {

// Input cannot be posted without the desktop's trust (the gate, typing, shortcuts, pointer).
inline constexpr std::string_view accessibilityNotTrusted =
    "Accessibility permission is required to post mouse and keyboard input here.";
static_assert(accessibilityNotTrusted.size() == 75);

// Typing and shortcuts.
inline constexpr std::string_view typingNoEventSource = "No input event source is available to type.";
static_assert(typingNoEventSource.size() == 43);
inline constexpr std::string_view shortcutNoEventSource =
    "No input event source is available to press the shortcut keys.";
static_assert(shortcutNoEventSource.size() == 62);
inline constexpr std::string_view shortcutSecondKey = "A shortcut can press only one key, besides its modifiers.";
static_assert(shortcutSecondKey.size() == 57);
inline constexpr std::string_view shortcutUnknownKeyPrefix = "The shortcut names an unknown key: ";
static_assert(shortcutUnknownKeyPrefix.size() == 35);
inline constexpr std::string_view shortcutNoKey = "The shortcut names no key yet.";
static_assert(shortcutNoKey.size() == 30);
inline constexpr std::string_view shortcutMissing = "keys";
static_assert(shortcutMissing.size() == 4);
inline constexpr std::string_view keyboardEventNotPosted = "The system did not accept a keyboard event.";

// Dispatch.
inline constexpr std::string_view notExecutable =
    "Questions and status notes are for the user; the executor skips these.";
static_assert(notExecutable.size() == 70);
inline constexpr std::string_view unsupportedPrefix = "Action ";
static_assert(unsupportedPrefix.size() == 7);
inline constexpr std::string_view unsupportedSuffix = " is not executable.";
static_assert(unsupportedSuffix.size() == 19);
inline constexpr std::string_view nothingToType = "Nothing to type here.";
static_assert(nothingToType.size() == 21);
inline constexpr std::string_view commandMissing = "command";
static_assert(commandMissing.size() == 7);
inline constexpr std::string_view returnNoEventSource = "No input event source is available for the Return key.";
static_assert(returnNoEventSource.size() == 54);

// Pointer.
inline constexpr std::string_view pointerNoEventSource = "No input event source is available for the pointer.";
inline constexpr std::string_view pointerEventNotPosted = "The system did not accept a pointer event.";

// Scrolling.
inline constexpr std::string_view scrollNotTrusted = "Accessibility permission is required to scroll the view.";
static_assert(scrollNotTrusted.size() == 56);
inline constexpr std::string_view scrollNoEventSource =
    "No input event source is available to post the scroll wheel event.";
static_assert(scrollNoEventSource.size() == 66);
inline constexpr std::string_view scrollStepFailedPrefix = "Scroll step not found: ";
static_assert(scrollStepFailedPrefix.size() == 23);
inline constexpr std::string_view scrollDirectionPrefix = "Scroll direction must be \"up\" or \"down\", but it was: \"";
static_assert(scrollDirectionPrefix.size() == 54);
inline constexpr std::string_view scrollDirectionSuffix = "\".";
static_assert(scrollDirectionSuffix.size() == 2);
inline constexpr std::string_view wheelEventNotPosted = "The system did not accept the scroll wheel event.";

// Application launch: the label of one attempt is the prefix and the attempt's text; a failed
// attempt reads label, joiner, explanation; when every attempt failed the message is the lead,
// the number of attempts, the middle and the last failure (or the stand-in when there was none).
inline constexpr std::string_view launchLabelPrefix = "open: ";
static_assert(launchLabelPrefix.size() == 6);
inline constexpr std::string_view launchFailedJoiner = " failed: ";
static_assert(launchFailedJoiner.size() == 9);
inline constexpr std::string_view launchAllFailedLead = "Failed to launch after ";
static_assert(launchAllFailedLead.size() == 23);
inline constexpr std::string_view launchAllFailedMiddle = " attempts: ";
static_assert(launchAllFailedMiddle.size() == 11);
inline constexpr std::string_view launchNoFailureText = "unknown";
static_assert(launchNoFailureText.size() == 7);

// A stop request ended the action part-way (its pauses end early).
inline constexpr std::string_view stoppedBeforeFinished = "Stopped before the action finished.";

}  // namespace kestrune::executor_texts
