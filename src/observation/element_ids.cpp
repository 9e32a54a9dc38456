// Stable element ids and the reading order of a snapshot's elements.
//
// An id is a hash of what the element shows (role, texts, rounded frame, action names), not of
// its accessibility handle, so the same element gets the same id in the next snapshot and in
// another process. Once released, the signature keys and the id prefix must never change.

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/numbers.h"
#include "foundation/text.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_internals.h"

namespace kestrune {

using snapshot_internal::roundedCoordinate;

namespace {

constexpr std::string_view kIDPrefix = "ax-";
static_assert(kIDPrefix.size() == 3);

// The nine signature keys, in component order.
constexpr std::array<std::string_view, 9> kSignatureKeys = {"k=", "r=", "sr=", "t=", "l=",
                                                            "i=", "v=", "f=", "a="};
static_assert(kSignatureKeys[2].size() == 3);

struct FrameKey {
  int64_t x = -1;
  int64_t y = -1;
};

// Rounded origin of a frame; a missing frame, or one with a member that cannot be rounded (as
// in its signature text), gives (-1, -1).
FrameKey frameKey(const std::optional<AXRect>& frame) {
  if (!frame) return {};
  const auto x = roundedCoordinate(frame->x);
  const auto y = roundedCoordinate(frame->y);
  if (!x || !y || !roundedCoordinate(frame->width) || !roundedCoordinate(frame->height)) return {};
  return {*x, *y};
}

bool selectableElementPrecedes(const AccessibilityTreeExtractor::ResolvedSelectableElement& a,
                               const AccessibilityTreeExtractor::ResolvedSelectableElement& b) {
  const FrameKey ka = frameKey(a.selectable.frame);
  const FrameKey kb = frameKey(b.selectable.frame);
  if (ka.y != kb.y) return ka.y < kb.y;
  if (ka.x != kb.x) return ka.x < kb.x;
  if (a.selectable.visible != b.selectable.visible) return a.selectable.visible;
  if (int c = text::compareCanonical(a.selectable.role, b.selectable.role); c != 0) return c < 0;
  return text::compareCanonical(a.selectable.elementID, b.selectable.elementID) < 0;
}

}  // namespace

std::optional<int64_t> snapshot_internal::roundedCoordinate(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double r = std::round(value);  // halves away from zero
  if (!numbers::fitsInt64(r)) return std::nullopt;
  return static_cast<int64_t>(r);
}

uint64_t AccessibilityTreeExtractor::fnv1a64(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string AccessibilityTreeExtractor::signatureComponent(const std::optional<std::string>& text) {
  if (!text) return "-";
  std::string trimmed = text::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return "-";
  return text::lowercased(trimmed);
}

std::string AccessibilityTreeExtractor::frameSignatureText(const std::optional<AXRect>& frame) {
  if (!frame) return "-";
  std::string out;
  for (double member : {frame->x, frame->y, frame->width, frame->height}) {
    const std::optional<int64_t> rounded = roundedCoordinate(member);
    if (!rounded) return "-";
    if (!out.empty()) out += ',';
    out += numbers::integerText(static_cast<long long>(*rounded));
  }
  return out;
}

std::string AccessibilityTreeExtractor::stableElementID(
    const std::string& role, const std::optional<std::string>& subrole, const std::optional<std::string>& title,
    const std::optional<std::string>& label, const std::optional<std::string>& identifier,
    const std::optional<std::string>& value, const std::optional<AXRect>& frame,
    const std::vector<std::string>& actions) {
  std::vector<std::string> names;
  names.reserve(actions.size());
  for (const auto& a : actions) {
    std::string n = signatureComponent(a);
    if (n != "-") names.push_back(std::move(n));
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return text::compareCanonical(a, b) < 0; });
  std::string joinedActions;
  for (const auto& n : names) {
    if (!joinedActions.empty()) joinedActions += ',';
    joinedActions += n;
  }

  const std::array<std::string, 9> values = {"ui",
                                             signatureComponent(role),
                                             signatureComponent(subrole),
                                             signatureComponent(title),
                                             signatureComponent(label),
                                             signatureComponent(identifier),
                                             signatureComponent(value),
                                             frameSignatureText(frame),
                                             joinedActions};
  std::string signature;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) signature += '|';
    signature += kSignatureKeys[i];
    signature += values[i];
  }

  static constexpr char kHex[] = "0123456789abcdef";
  const uint64_t hash = fnv1a64(signature);
  std::string id(kIDPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) id += kHex[(hash >> shift) & 0xf];
  return id;
}

void AccessibilityTreeExtractor::sortSelectableElements(std::vector<ResolvedSelectableElement>& elements) {
  std::stable_sort(elements.begin(), elements.end(), selectableElementPrecedes);
}

}  // namespace kestrune
