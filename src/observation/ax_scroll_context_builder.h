#pragma once

// The scroll context: whether the frontmost window's content extends above or below what is
// visible, and how much of it the snapshot saw. Captured after every step as a short stored text
// (a header and a JSON object, or a fixed outcome text), rendered into two lines for the model.
//
// The stored text has one reader: parsePayload. The gateway renders through buildContextText and
// the decision loop tests usability through parsePayload, so the header and the member names
// (observation/scroll_context_texts.h) are read in one place only.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/ax_element_records.h"

namespace kestrune {

class AccessibilityTreeExtractor;

namespace platform {
class AccessibilityTrust;
class Workspace;
}  // namespace platform

// The frontmost application as the caller saw it. Only whether a target is given matters.
struct ScrollContextTarget {
  std::string bundleID;
  std::optional<std::string> name;
};

// What the scroll context reads of an accessibility snapshot.
struct ScrollSnapshotFacts {
  struct Summary {
    bool hasContentAbove = false;
    bool hasContentBelow = false;
    int64_t candidateCount = 0;
    bool truncated = false;  // the count is open-ended
  };
  std::string appName;  // the application whose window was walked
  // Absent when the snapshot had no metadata or its metadata no scroll summary.
  std::optional<Summary> scrollSummary;
};

// Where the capture stage reads from.
struct ScrollContextEnvironment {
  platform::AccessibilityTrust& trust;
  platform::Workspace& workspace;
  // A fast, time-boxed snapshot of the frontmost application's window that collects what lies
  // outside the window. Arguments: the snapshot id (for the caller's diagnostics), the
  // preference and the run's stop token (a stopped snapshot gives facts without a summary).
  std::function<ScrollSnapshotFacts(const std::string& snapshotID, AXSnapshotPreference preference,
                                    std::stop_token stop)>
      snapshot;
  // Where the trace line goes; empty: standard error.
  std::function<void(std::string_view)> trace;
};

namespace AXScrollContextBuilder {

// A parsed payload; members that are missing or of another JSON type keep these defaults.
struct ScrollPayload {
  std::string appName;  // placeholder name by default
  bool available = false;
  bool canScrollUp = false;
  bool canScrollDown = false;
  int64_t count = 0;
  bool countHasMore = false;
  bool operator==(const ScrollPayload&) const = default;
};

// The snapshot the scroll context takes: fast mode (small budgets, one worker, a 2.5 s deadline),
// collecting what lies above and below the window, without the description flag.
ScrollSnapshotFacts takeFastScrollSnapshot(const AccessibilityTreeExtractor& extractor,
                                           AXSnapshotPreference preference, std::stop_token stop = {});

// The scroll-context text for the frontmost application: the header and the payload, or the
// outcome text of the first check that fails (trust, target, frontmost identity, frontmost
// application, scroll summary, encoding). Never fails. Blocks for up to the snapshot's deadline.
// After a stop it gives the empty text, which stores nothing.
std::string computeScrollContext(const ScrollContextEnvironment& environment,
                                 const std::optional<ScrollContextTarget>& target, std::stop_token stop = {});

// The success text: the header and the six members (keys sorted) taken from the snapshot; the
// encoding-failed text naming `applicationName` when the members cannot be written as JSON.
// Precondition: facts.scrollSummary is present.
std::string encodePayloadJSON(const ScrollSnapshotFacts& facts, std::string_view applicationName);

// The outcome text that names the application: opening, the name as a JSON string body, closing.
std::string namedOutcomeText(std::string_view applicationName, std::string_view closing);

// Reads a stored text: everything after its first "=" (leading "=" skipped) must be a JSON
// object. Nothing for any other text.
std::optional<ScrollPayload> parsePayload(std::string_view text);

// Two lines for the model; the text unchanged when it does not parse (never nothing).
std::optional<std::string> buildContextText(std::string_view text);

std::string_view directionSentence(bool canScrollUp, bool canScrollDown);

// The decimal count, "+" after it when the count is open-ended.
std::string countText(int64_t count, bool hasMore);

}  // namespace AXScrollContextBuilder
}  // namespace kestrune
