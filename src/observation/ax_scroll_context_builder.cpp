/*
 * Builds, stores and reads back the scroll-context text. computeScrollContext runs its checks in a
 * fixed order, asks the environment's snapshot function for facts, and returns either the header
 * plus a pretty-printed JSON object from encodePayloadJSON or a fixed outcome text, some of which
 * name the application through namedOutcomeText. takeFastScrollSnapshot turns one fast extractor
 * capture into such facts. parsePayload is the only reader of the stored text, and
 * buildContextText renders its result through directionSentence and countText, falling back to the
 * raw text.
 */
#include "observation/ax_scroll_context_builder.h"

#include <cmath>
#include <exception>
#include <utility>

#include "foundation/diagnostics.h"
#include "foundation/json.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "foundation/uuid.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/scroll_context_texts.h"
#include "platform/accessibility_trust.h"
#include "platform/app_runtime_identity.h"
#include "platform/workspace.h"

namespace kestrune::AXScrollContextBuilder {

namespace sc = scroll_context;

namespace {

// The name as the body of a JSON string literal. Every character JSON requires escaping is
// escaped (a control character in a window's name must not break the object); ill-formed UTF-8
// is replaced first so the writer cannot refuse it.
std::string jsonStringBody(std::string_view value) {
  // The writer returns a quoted literal, so dropping its first and last character leaves the
  // escaped body; a name `a"b` is written as `"a\"b"` and yields `a\"b`.
  std::string quoted = json::write(json::Value(text::repairUTF8(value)));
  return quoted.substr(1, quoted.size() - 2);
}

// Only an exact 0 or 1 counts as a flag in each numeric kind; 2 or 0.5 give nothing, so readFlag
// leaves the default in place.
std::optional<bool> flagValue(const json::Value& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Numbers 0 and 1 read as flags, as a number-bridging JSON reader would give them.
  if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    if (n == 0 || n == 1) return n == 1;
  } else if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n == 0 || n == 1) return n == 1;
  } else if (value.is_number_float()) {
    double d = value.get<double>();
    if (d == 0.0 || d == 1.0) return d == 1.0;
  }
  return std::nullopt;
}

// An unsigned value above INT64_MAX is rejected rather than wrapped; a float passes only when
// whole and in range, so 3.0 gives 3 while 3.5 gives nothing.
std::optional<int64_t> countValue(const json::Value& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto n = value.get<uint64_t>();
    if (n <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && numbers::fitsInt64(d)) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

// A missing key or a value that is not a flag leaves `into` unchanged, which is how ScrollPayload
// keeps its defaults.
void readFlag(const json::Value& object, std::string_view key, bool& into) {
  if (const auto* v = json::member(object, key)) {
    if (auto flag = flagValue(*v)) into = *flag;
  }
}

}  // namespace

// Fast mode plus collectOffscreenContext gives the extractor what it needs to build a scroll
// summary; all other policy fields keep their defaults.
ScrollSnapshotFacts takeFastScrollSnapshot(const AccessibilityTreeExtractor& extractor,
                                           AXSnapshotPreference preference, std::stop_token stop) {
  SnapshotCapturePolicy policy;
  policy.collectOffscreenContext = true;
  auto snapshot = extractor.captureSnapshot(preference, policy, true, stop);
  ScrollSnapshotFacts facts{std::move(snapshot.appName), std::nullopt};
  // Only four summary fields are carried over; viewport, role counts and hints are dropped. A
  // snapshot without metadata or summary leaves facts.scrollSummary absent.
  if (snapshot.metadata && snapshot.metadata->scrollSummary) {
    const auto& summary = *snapshot.metadata->scrollSummary;
    facts.scrollSummary = ScrollSnapshotFacts::Summary{summary.hasContentAbove, summary.hasContentBelow,
                                                       summary.candidateCount, summary.truncated};
  }
  return facts;
}

std::string computeScrollContext(const ScrollContextEnvironment& environment,
                                 const std::optional<ScrollContextTarget>& target, std::stop_token stop) {
  // A stop before any check gives the empty text. After that the order is trust, then target, then
  // frontmost identity, and the first failure decides the text.
  if (stop.stop_requested()) return {};
  if (!environment.trust.isProcessTrusted()) return std::string(sc::kNotTrustedText);
  if (!target) return std::string(sc::kNoTargetText);

  auto identity = platform::AppRuntimeIdentity::frontmost(environment.workspace);
  if (!identity) return std::string(sc::kNoFrontmostIdentityText);
  // The trace names the frontmost bundle id, or nothing after the prefix when the identity has
  // none.
  std::string trace = std::string(sc::kTracePrefix) + identity->bundleID.value_or("");
  if (environment.trace) {
    environment.trace(trace);
  } else {
    writeToStandardError(trace);
  }

  auto frontmost = environment.workspace.frontmostApplication();
  if (!frontmost) return std::string(sc::kNoFrontmostApplicationText);
  // The name comes from frontmostApplication, not from the identity, and falls back to the
  // placeholder when the application has no localized name.
  std::string applicationName = frontmost->localizedName.value_or(std::string(sc::kPlaceholderAppName));

  // The id is the prefix followed by the first 8 characters of a random UUID's text.
  std::string snapshotID = std::string(sc::kSnapshotIDPrefix) + Uuid::random().text().substr(0, 8);
  ScrollSnapshotFacts facts;
  // Without a snapshot function the facts stay default with no summary, so the no-scroll-facts
  // text is returned.
  if (environment.snapshot) facts = environment.snapshot(snapshotID, AXSnapshotPreference::ui, stop);
  // A stopped snapshot returns facts without a summary; checking again here returns the empty text
  // instead of a misleading no-scroll-facts text.
  if (stop.stop_requested()) return {};
  if (!facts.scrollSummary) return namedOutcomeText(applicationName, sc::kNoScrollFactsClosing);
  return encodePayloadJSON(facts, applicationName);
}

std::string encodePayloadJSON(const ScrollSnapshotFacts& facts, std::string_view applicationName) {
  const auto& summary = *facts.scrollSummary;
  json::Value object = json::Value::object();
  // The payload names the application whose window was walked; `applicationName` is used only in
  // the failure text.
  object[std::string(sc::kKeyAppName)] = facts.appName;
  object[std::string(sc::kKeyAvailable)] = true;
  object[std::string(sc::kKeyCanScrollUp)] = summary.hasContentAbove;
  object[std::string(sc::kKeyCanScrollDown)] = summary.hasContentBelow;
  object[std::string(sc::kKeyCount)] = summary.candidateCount;
  object[std::string(sc::kKeyCountHasMore)] = summary.truncated;
  try {
    // Pretty-printed with the members sorted by name: two-space indentation, " : " between name
    // and value, one member a line.
    std::string text(sc::kPayloadHeader);
    text += "{\n";
    bool first = true;
    // Each key goes through json::write so it is quoted and escaped, and each value is written
    // compactly, giving lines such as `  "key" : 12`.
    for (const auto& [key, value] : object.items()) {
      if (!first) text += ",\n";
      first = false;
      text += "  ";
      text += json::write(json::Value(key));
      text += " : ";
      text += json::write(value);
    }
    text += "\n}";
    return text;
  } catch (const std::exception&) {
    return namedOutcomeText(applicationName, sc::kEncodingFailedClosing);
  }
}

std::string namedOutcomeText(std::string_view applicationName, std::string_view closing) {
  return std::string(sc::kNamedOutcomeOpening) + jsonStringBody(applicationName) + std::string(closing);
}

std::optional<ScrollPayload> parsePayload(std::string_view text) {
  // Split once at "=", skipping empty pieces: the first non-empty piece is the header, the rest
  // after its "=" is the JSON (further "=" included).
  std::size_t start = text.find_first_not_of('=');
  // An empty text, or one made only of "=", has no header.
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t separator = text.find('=', start);
  // A header with no "=" after it, or with nothing after that "=", gives nothing. For "==H=a=b"
  // the header starts at index 2, the separator is at 3, and "a=b" is parsed.
  if (separator == std::string_view::npos || separator + 1 == text.size()) return std::nullopt;

  auto parsed = json::parse(text.substr(separator + 1));
  // Valid JSON that is not an object, such as an array or a number, is rejected.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& object = *parsed;

  ScrollPayload payload;
  payload.appName = std::string(sc::kPlaceholderAppName);
  if (const auto* v = json::member(object, sc::kKeyAppName); v && v->is_string()) payload.appName = v->get<std::string>();
  readFlag(object, sc::kKeyAvailable, payload.available);
  readFlag(object, sc::kKeyCanScrollUp, payload.canScrollUp);
  readFlag(object, sc::kKeyCanScrollDown, payload.canScrollDown);
  // The count stays 0 unless countValue accepts the member.
  if (const auto* v = json::member(object, sc::kKeyCount)) {
    if (auto count = countValue(*v)) payload.count = *count;
  }
  readFlag(object, sc::kKeyCountHasMore, payload.countHasMore);
  return payload;
}

std::optional<std::string> buildContextText(std::string_view text) {
  auto payload = parsePayload(text);
  // Text that does not parse is passed through as it stands, so the result always holds a value.
  if (!payload) return std::string(text);
  // The first line is the direction sentence; the labelled app, up, down and count values follow
  // after one newline.
  std::string out(directionSentence(payload->canScrollUp, payload->canScrollDown));
  out += '\n';
  out += sc::kLabelApp;
  out += payload->appName;
  out += sc::kLabelUp;
  out += payload->canScrollUp ? "true" : "false";
  out += sc::kLabelDown;
  out += payload->canScrollDown ? "true" : "false";
  out += sc::kLabelCount;
  out += countText(payload->count, payload->countHasMore);
  return out;
}

// All four combinations map to their own sentence; when neither direction is scrollable, the
// neither sentence is returned.
std::string_view directionSentence(bool canScrollUp, bool canScrollDown) {
  if (canScrollUp && canScrollDown) return sc::kSentenceUpAndDown;
  if (canScrollUp) return sc::kSentenceUpOnly;
  if (canScrollDown) return sc::kSentenceDownOnly;
  return sc::kSentenceNeither;
}

// A count of 12 that is open-ended prints as "12+".
std::string countText(int64_t count, bool hasMore) {
  std::string text = numbers::integerText(static_cast<long long>(count));
  if (hasMore) text += '+';
  return text;
}

}  // namespace kestrune::AXScrollContextBuilder
