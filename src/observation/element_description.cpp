// Describing an enrichment candidate as a selectable element: its texts, actions and stable id.

#include "foundation/text.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_internals.h"

namespace kestrune {

namespace {

// Names under which the profiler records the seconds spent in the batched read, the single-read
// fallback and the action lookup.
constexpr std::string_view kMetricDescribeBatch = "describe-in-batch";
constexpr std::string_view kMetricDescribeSingle = "describe-single-read";
constexpr std::string_view kMetricActionNames = "action-lookup";
static_assert(kMetricDescribeBatch.size() == 17 && kMetricDescribeSingle.size() == 20 &&
              kMetricActionNames.size() == 13);

// Built once, on the first call. Results are looked up by name, so the order here does not matter;
// role and frame come from the candidate instead.
const std::vector<std::string>& describeAttributeNames() {
  static const std::vector<std::string> names = {
      std::string(platform::ax::subrole),    std::string(platform::ax::title),
      std::string(platform::ax::description), std::string(platform::ax::identifier),
      std::string(platform::ax::roleDescription), std::string(platform::ax::help),
      std::string(platform::ax::value)};
  return names;
}

// Line breaks become spaces; longer texts keep their first `limit` characters and end in "…".
std::optional<std::string> cleanAndCut(std::optional<std::string> text, int64_t limit) {
  // An absent text stays absent.
  if (!text) return text;
  for (char& c : *text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // A limit of zero or below means any non-empty text becomes just "…". With limit 5, "hello
  // world" becomes "hello…".
  const size_t n = limit > 0 ? static_cast<size_t>(limit) : 0;
  // Every character takes at least one byte, so a text of at most `limit` bytes fits.
  if (text->size() > n && text::graphemeCount(*text) > n) return text::graphemePrefix(*text, n) + "\u2026";
  return text;
}

}  // namespace

snapshot_internal::ResolvedSelectableElement snapshot_internal::describeElement(
    const AXReadScope& scope, const SnapshotEnrichmentCandidate& candidate, const SnapshotTraversalConfig& options,
    SnapshotProfiler& profiler) {
  using X = AccessibilityTreeExtractor;
  const platform::AXElementRef& element = candidate.element;
  const int64_t limit = options.textLimit;
  AXSelectableElement out;

  const SteadyTime start = scope.clock.steadyNow();
  // A single batched read of all seven attributes is tried first; its time is recorded whether it
  // succeeds or not.
  const std::optional<AttributeBatch> batch = X::readAttributeBatch(scope, element, describeAttributeNames());
  profiler.record(kMetricDescribeBatch, scope.secondsSince(start));
  if (batch) {
    out.subrole = X::batchString(*batch, platform::ax::subrole);
    out.title = cleanAndCut(X::batchString(*batch, platform::ax::title), limit);
    out.descriptionText = cleanAndCut(X::batchString(*batch, platform::ax::description), limit);
    out.identifier = cleanAndCut(X::batchString(*batch, platform::ax::identifier), limit);
    // Subrole and role description are never cleaned or cut, unlike the other texts.
    out.roleDescription = X::batchString(*batch, platform::ax::roleDescription);
    out.help = cleanAndCut(X::batchString(*batch, platform::ax::help), limit);
    out.value = cleanAndCut(batchText(*batch, platform::ax::value), limit);
  } else {
    const SteadyTime singles = scope.clock.steadyNow();
    out.subrole = readStringAttribute(scope, element, platform::ax::subrole);
    out.title = cleanAndCut(readStringAttribute(scope, element, platform::ax::title), limit);
    out.descriptionText = cleanAndCut(readStringAttribute(scope, element, platform::ax::description), limit);
    out.identifier = cleanAndCut(readStringAttribute(scope, element, platform::ax::identifier), limit);
    out.roleDescription = readStringAttribute(scope, element, platform::ax::roleDescription);
    out.help = cleanAndCut(readStringAttribute(scope, element, platform::ax::help), limit);
    out.value = cleanAndCut(X::readValueText(scope, element), limit);
    profiler.record(kMetricDescribeSingle, scope.secondsSince(singles));
  }

  const SteadyTime actionsStart = scope.clock.steadyNow();
  // Actions are read separately in both paths, since they are not among the batched attributes.
  out.actions = X::actionNames(scope, element);
  profiler.record(kMetricActionNames, scope.secondsSince(actionsStart));

  // Role, frame and the two visibility flags are taken from the walk's candidate, not read again.
  out.role = candidate.role;
  out.frame = candidate.frame;
  out.kind = AXSnapshotKind::ui;
  out.visible = candidate.overlapsWindow;
  out.verticallyOutOfView = candidate.offscreenVertical;
  // The id is built from the texts after cutting, so changing options.textLimit can change the ids
  // of elements with long texts. Role description and help are not part of the id.
  out.elementID = X::stableElementID(out.role, out.subrole, out.title, out.descriptionText, out.identifier, out.value,
                                  out.frame, out.actions);
  return ResolvedSelectableElement{element, std::move(out)};
}

}  // namespace kestrune
