#pragma once

// The fixed texts of the scroll context. The stored text is either one of the outcome texts or
// the payload header followed by a JSON object with the six payload members. The member names
// are an interface: the builder writes them and every reader goes through
// AXScrollContextBuilder::parsePayload, which reads the same names.

#include <string_view>

namespace kestrune::scroll_context {

// The header that starts every success text; its only "=" is its last character, which is what
// the parser splits on.
inline constexpr std::string_view kPayloadHeader = "SCROLLCTX=";
static_assert(kPayloadHeader.size() == 10);
static_assert(kPayloadHeader.find('=') == kPayloadHeader.size() - 1);

// Payload member names.
inline constexpr std::string_view kKeyAppName = "app";
inline constexpr std::string_view kKeyAvailable = "available";
inline constexpr std::string_view kKeyCanScrollUp = "up";
inline constexpr std::string_view kKeyCanScrollDown = "down";
inline constexpr std::string_view kKeyCount = "candidateCount";
inline constexpr std::string_view kKeyCountHasMore = "truncated";
static_assert(kKeyAppName.size() == 3);
static_assert(kKeyAvailable.size() == 9);
static_assert(kKeyCanScrollUp.size() == 2);
static_assert(kKeyCanScrollDown.size() == 4);
static_assert(kKeyCount.size() == 14);
static_assert(kKeyCountHasMore.size() == 9);

// Tags the snapshot's diagnostics; followed by the first 8 characters of a fresh UUID.
inline constexpr std::string_view kSnapshotIDPrefix = "scrollctx-";
static_assert(kSnapshotIDPrefix.size() == 10);

// The application name when none is known.
inline constexpr std::string_view kPlaceholderAppName = "Unknown";
static_assert(kPlaceholderAppName.size() == 7);

// Outcome texts when no scroll facts could be gathered. They carry no header, so no reader
// takes them for a payload.
inline constexpr std::string_view kNotTrustedText =
    R"({"available":false,"reason":"accessibility access is not granted"})";
inline constexpr std::string_view kNoTargetText = R"({"available":false,"reason":"no application targeted"})";
inline constexpr std::string_view kNoFrontmostIdentityText =
    R"({"available":false,"reason":"frontmost identity unknown"})";
inline constexpr std::string_view kNoFrontmostApplicationText =
    R"({"available":false,"reason":"no frontmost app available"})";
static_assert(kNotTrustedText.size() == 66);
static_assert(kNoTargetText.size() == 54);
static_assert(kNoFrontmostIdentityText.size() == 57);
static_assert(kNoFrontmostApplicationText.size() == 57);

// The two outcome texts that name the application: opening, the name as a JSON string body,
// closing.
inline constexpr std::string_view kNamedOutcomeOpening = R"({"available":false,"targetAppName":")";
inline constexpr std::string_view kNoScrollFactsClosing = R"(","reason":"no scroll summary"})";
inline constexpr std::string_view kEncodingFailedClosing = R"(","reason":"encoding failed"})";
static_assert(kNamedOutcomeOpening.size() == 36);
static_assert(kNoScrollFactsClosing.size() == 31);
static_assert(kEncodingFailedClosing.size() == 29);

// First rendered line, by the two direction flags.
inline constexpr std::string_view kSentenceUpAndDown =
    "The window can still scroll up and down: more content is above and below it.";
inline constexpr std::string_view kSentenceUpOnly = "The window can only scroll up: more content lies above the window.";
inline constexpr std::string_view kSentenceDownOnly = "The window can only scroll down: more content is below the window.";
inline constexpr std::string_view kSentenceNeither = "The window cannot scroll up or down.";
static_assert(kSentenceUpAndDown.size() == 76);
static_assert(kSentenceUpOnly.size() == 66);
static_assert(kSentenceDownOnly.size() == 66);
static_assert(kSentenceNeither.size() == 36);

// Labels of the second rendered line, each followed by its value.
inline constexpr std::string_view kLabelApp = "App:";
inline constexpr std::string_view kLabelUp = " | up:";
inline constexpr std::string_view kLabelDown = " | down:";
inline constexpr std::string_view kLabelCount = " | elements seen: ";
static_assert(kLabelApp.size() == 4);
static_assert(kLabelUp.size() == 6);
static_assert(kLabelDown.size() == 8);
static_assert(kLabelCount.size() == 18);

// Written to standard error before each snapshot, followed by the frontmost bundle identifier.
inline constexpr std::string_view kTracePrefix = "SCROLL_TRACE usingFrontmost front=";

}  // namespace kestrune::scroll_context
