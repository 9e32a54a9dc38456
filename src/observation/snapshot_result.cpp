// Assembling the snapshot's result: element signatures for removing duplicates, the elements
// nearest above and below the window, and the scroll summary with its hints.

#include <unordered_set>

#include "foundation/numbers.h"
#include "foundation/text.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_internals.h"

namespace kestrune {

using namespace snapshot_internal;

namespace {

// Labels used when an element above or below the window has none of title, description, value or
// identifier with visible text.
constexpr std::string_view kHintFallbackAbove = "above-elt";
constexpr std::string_view kHintFallbackBelow = "below-elt";
static_assert(kHintFallbackAbove.size() == 9 && kHintFallbackBelow.size() == 9);
// Counted in grapheme clusters, not bytes.
constexpr size_t kHintLabelLimit = 80;

// Touching edges count: a frame whose bottom equals the window top is wholly above. A frame
// straddling either edge is neither above nor below.
bool whollyAbove(const AXRect& frame, const AXRect& window) { return frame.y + frame.height <= window.y; }
bool whollyBelow(const AXRect& frame, const AXRect& window) { return frame.y >= window.y + window.height; }

// Every coordinate that is not finite or does not fit in 64 bits maps to "-", so such coordinates
// share one key.
std::string coordinateKey(double v) {
  const std::optional<int64_t> r = roundedCoordinate(v);
  return r ? numbers::integerText(static_cast<long long>(*r)) : std::string("-");
}

// Takes the first of title, description, value and identifier that is present and, once line
// breaks become spaces and outer whitespace is trimmed, is not empty. For example a title of "\n "
// is skipped and a description of "Next page" wins.
std::string hintLabel(const AXSelectableElement& e, std::string_view fallback) {
  for (const auto* source : {&e.title, &e.descriptionText, &e.value, &e.identifier}) {
    if (!*source) continue;
    std::string cleaned = **source;
    for (char& c : cleaned) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    cleaned = text::trimWhitespaceAndNewlines(cleaned);
    if (cleaned.empty()) continue;
    return text::graphemePrefix(cleaned, kHintLabelLimit);
  }
  return std::string(fallback);
}

}  // namespace

json::Value AccessibilityTreeExtractor::ScrollHintItem::toJSON() const {
  json::Value v = json::Value::object();
  v["type"] = type;
  v["label"] = label;
  return v;
}

AccessibilityTreeExtractor::ScrollHintItem AccessibilityTreeExtractor::ScrollHintItem::fromJSON(
    const json::Value& value) {
  // Both members must be present and be strings, and the error names the failing key; other
  // members are ignored.
  if (!value.is_object()) throw AXDecodingError("", "expected an object");
  ScrollHintItem item;
  for (auto [key, field] : {std::pair{"type", &item.type}, std::pair{"label", &item.label}}) {
    const json::Value* member = json::member(value, key);
    if (member == nullptr) throw AXDecodingError(key, "missing");
    if (!member->is_string()) throw AXDecodingError(key, "expected a string");
    *field = member->get<std::string>();
  }
  return item;
}

// Joins the element id, "ui", the role, seven optional texts (an absent one as "-"), the two flags
// as 1 or 0, the comma-joined actions and the frame text with "|". Since part adds no separator
// while the string is empty, an empty element id leaves "ui" at the very start.
std::string AccessibilityTreeExtractor::selectableElementSignature(const AXSelectableElement& e) {
  std::string s;
  s.reserve(128);
  const auto part = [&s](std::string_view p) {
    if (!s.empty()) s += '|';
    s += p;
  };
  s += e.elementID;
  part("ui");
  part(e.role);
  for (const auto* optional : {&e.roleDescription, &e.subrole, &e.title, &e.descriptionText, &e.help, &e.identifier,
                               &e.value}) {
    part(*optional ? std::string_view(**optional) : std::string_view("-"));
  }
  part(e.visible ? "1" : "0");
  part(e.verticallyOutOfView ? "1" : "0");
  std::string actions;
  for (const auto& a : e.actions) {
    if (!actions.empty()) actions += ',';
    actions += a;
  }
  part(actions);
  part(frameSignatureText(e.frame));
  return s;
}

// Returns candidates wholly above the window, nearest first, then those wholly below, nearest
// first; empty without a window frame. Duplicates by rounded x, rounded y and role are dropped
// across both lists, the first one met winning.
std::vector<SnapshotEnrichmentCandidate> AccessibilityTreeExtractor::offscreenEnrichmentCandidates(
    const std::vector<SnapshotEnrichmentCandidate>& candidates, const std::optional<AXRect>& windowFrame) {
  if (!windowFrame || candidates.empty()) return {};
  std::vector<SnapshotEnrichmentCandidate> above, below;
  for (const auto& c : candidates) {
    if (whollyAbove(c.frame, *windowFrame)) above.push_back(c);
    if (whollyBelow(c.frame, *windowFrame)) below.push_back(c);
  }
  sortCandidatesByBottom(above);
  sortCandidatesByTop(below);
  std::vector<SnapshotEnrichmentCandidate> out;
  std::unordered_set<std::string> seen;
  for (auto* list : {&above, &below}) {
    for (auto& c : *list) {
      std::string key = coordinateKey(c.frame.x) + ":" + coordinateKey(c.frame.y) + ":" + c.role;
      if (seen.insert(std::move(key)).second) out.push_back(std::move(c));
    }
  }
  return out;
}

std::optional<AccessibilityTreeExtractor::SnapshotScrollSummary> AccessibilityTreeExtractor::buildScrollSummary(
    const std::optional<AXRect>& windowFrame, const std::vector<SnapshotEnrichmentCandidate>& candidates,
    const std::vector<AXSelectableElement>& elements, bool truncated) {
  // No window frame, or no candidate lying wholly above or below the window, gives no summary.
  if (!windowFrame) return std::nullopt;
  const AXRect& window = *windowFrame;
  int64_t aboveCount = 0, belowCount = 0;
  for (const auto& c : candidates) {
    if (whollyAbove(c.frame, window)) ++aboveCount;
    if (whollyBelow(c.frame, window)) ++belowCount;
  }
  if (aboveCount == 0 && belowCount == 0) return std::nullopt;

  SnapshotScrollSummary s;
  s.hasContentAbove = aboveCount > 0;
  s.hasContentBelow = belowCount > 0;
  s.viewport = window;
  // The count and the role tallies cover every candidate, including those inside the window; hints
  // come only from described elements with a known frame.
  s.candidateCount = static_cast<int64_t>(candidates.size());
  s.truncated = truncated;
  for (const auto& c : candidates) s.roleCounts[c.role] += 1;
  for (const auto& e : elements) {
    if (!e.frame) continue;
    if (whollyAbove(*e.frame, window)) s.hintsAbove.push_back({e.role, hintLabel(e, kHintFallbackAbove)});
    if (whollyBelow(*e.frame, window)) s.hintsBelow.push_back({e.role, hintLabel(e, kHintFallbackBelow)});
  }
  return s;
}

}  // namespace kestrune
