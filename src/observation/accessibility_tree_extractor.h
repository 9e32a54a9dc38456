#pragma once

// The accessibility snapshot of the frontmost application's window: a breadth-first walk of the
// window's element tree under a node budget (and, in fast mode, a 2.5 s deadline), the
// description of the elements found as selectable elements with stable ids, their reading order
// without duplicates, and what lies scrolled out of view above and below the window.
//
// Nothing here throws towards its caller: failed reads give absent values, a snapshot that
// cannot go on gives a smaller result.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ax_element_records.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "observation/snapshot_records.h"
#include "platform/accessibility.h"
#include "platform/workspace.h"

namespace kestrune {

class SnapshotTraversalSeenIndex;

// The accessibility reads of one snapshot: the back end, the clock that times them, the deadline
// after which no further request is made (fast mode only) and the run's stop token, which ends
// the reads as the deadline does. Every read checks both before it asks, so a snapshot ends at
// most one call time-out after its deadline; a request in flight ends soon after a stop.
struct AXReadScope {
  explicit AXReadScope(platform::Accessibility& ax, const Clock& clock = Clock::system(),
                       std::optional<SteadyTime> deadline = std::nullopt, std::stop_token stop = {})
      : ax(ax), clock(clock), deadline(deadline), stop(std::move(stop)) {}

  platform::Accessibility& ax;
  const Clock& clock;
  std::optional<SteadyTime> deadline;
  std::stop_token stop;

  bool stopped() const { return stop.stop_requested(); }
  // True once no further request may be made: the deadline passed or the run was stopped.
  bool deadlinePassed() const { return stopped() || (deadline && clock.steadyNow() >= *deadline); }
  // Whether the walk has to check deadlinePassed() at all.
  bool canEndEarly(bool fastMode) const { return (fastMode && deadline.has_value()) || stop.stop_possible(); }
  double secondsSince(SteadyTime start) const {
    return std::chrono::duration<double>(clock.steadyNow() - start).count();
  }
};

class AccessibilityTreeExtractor {
 public:
  using DumpMode = kestrune::DumpMode;
  using ChildProfile = kestrune::ChildProfile;

  struct ScrollHintItem {
    std::string type;
    std::string label;
    bool operator==(const ScrollHintItem&) const = default;
    json::Value toJSON() const;
    // Requires "type" and "label" as texts; throws AXDecodingError otherwise.
    static ScrollHintItem fromJSON(const json::Value& value);
  };

  struct ResolvedSelectableElement {
    platform::AXElementRef element;
    AXSelectableElement selectable;
  };

  struct SnapshotScrollSummary {
    bool hasContentAbove = false;
    bool hasContentBelow = false;
    std::optional<AXRect> viewport;
    int64_t candidateCount = 0;
    bool truncated = false;
    std::map<std::string, int64_t> roleCounts;
    std::vector<ScrollHintItem> hintsAbove;
    std::vector<ScrollHintItem> hintsBelow;
    bool operator==(const SnapshotScrollSummary&) const = default;
  };

  struct SnapshotMetadata {
    std::optional<std::string> tagText;
    std::optional<double> tagValue;
    std::optional<AXRect> focusRect;
    std::optional<SnapshotScrollSummary> scrollSummary;
  };

  struct ResolvedVisibleSnapshot {
    std::string appName;
    std::optional<std::string> windowTitle;
    AXSnapshotPreference preference = AXSnapshotPreference::automatic;
    std::vector<ResolvedSelectableElement> elements;
    std::optional<SnapshotMetadata> metadata;
  };

  // Attribute name to the value a batch read gave; failed attributes are missing.
  using AttributeBatch = std::map<std::string, platform::AXValue, std::less<>>;

  // Where the snapshot reads from. The processor count decides the worker count of full mode.
  struct Environment {
    platform::Accessibility& ax;
    platform::Workspace& workspace;
    const Clock& clock = Clock::system();
    std::function<int()> activeProcessorCount;  // empty: the machine's
  };

  explicit AccessibilityTreeExtractor(Environment environment);

  // The snapshot of the frontmost application's window. Never fails. A stop abandons it: every
  // read ends soon after, and the result is the empty snapshot ("-", no elements, no metadata),
  // which the caller drops.
  ResolvedVisibleSnapshot captureSnapshot(AXSnapshotPreference preference, const SnapshotCapturePolicy& policy,
                                          bool fastMode, std::stop_token stop = {}) const;

  // Focused window, else main window, else the focused element's window, else the first element
  // of the window list.
  static platform::AXElementRef resolveFocusedWindow(const AXReadScope& scope,
                                                     const platform::AXElementRef& application);

  // ---- attribute reads (no read throws; every failure is an absent value)
  static std::optional<std::string> readValueText(const AXReadScope& scope, const platform::AXElementRef& element);
  static std::optional<bool> readBoolAttribute(const AXReadScope& scope, const platform::AXElementRef& element,
                                               std::string_view attribute);
  static std::optional<platform::AXPoint> readPointAttribute(const AXReadScope& scope,
                                                             const platform::AXElementRef& element,
                                                             std::string_view attribute);
  static std::optional<platform::AXSize> readSizeAttribute(const AXReadScope& scope,
                                                           const platform::AXElementRef& element,
                                                           std::string_view attribute);
  static std::vector<std::string> actionNames(const AXReadScope& scope, const platform::AXElementRef& element);

  static std::optional<AttributeBatch> readAttributeBatch(const AXReadScope& scope,
                                                          const platform::AXElementRef& element,
                                                          const std::vector<std::string>& names);
  static std::optional<std::string> batchString(const AttributeBatch& batch, std::string_view name);
  static std::optional<platform::AXPoint> batchPoint(const AttributeBatch& batch, std::string_view name);

  // At most `maxCount` distinct elements of a list attribute, read in pages of `pageSize`.
  static std::vector<platform::AXElementRef> readChildrenAttribute(const AXReadScope& scope,
                                                                   const platform::AXElementRef& element,
                                                                   std::string_view attribute, int64_t pageSize,
                                                                   int64_t maxCount);

  // ---- children collection
  enum class ChildAttributeScope { basicNames, basicNamesWithFallback, extendedNames };
  static std::vector<platform::AXElementRef> collectChildren(const AXReadScope& scope,
                                                             const platform::AXElementRef& element,
                                                             const SnapshotTraversalConfig& options,
                                                             const std::optional<std::string>& role);
  static ChildAttributeScope childAttributeScope(const SnapshotTraversalConfig& options,
                                                 const std::optional<std::string>& roleKey);

  static const std::vector<std::string>& nodeBatchAttributeNames();

  // ---- node evaluation and children fetch
  static SnapshotTraversalNodeEval evaluateNode(const AXReadScope& scope, const platform::AXElementRef& element,
                                                bool inheritedFlag, const std::optional<AXRect>& windowFrame,
                                                const std::optional<AXRect>& focusRect, SnapshotProfiler& profiler);
  static std::vector<platform::AXElementRef> fetchChildren(const AXReadScope& scope,
                                                           const platform::AXElementRef& element,
                                                           const std::string& role,
                                                           const SnapshotTraversalConfig& options,
                                                           SnapshotProfiler& profiler, bool fastMode);
  static int64_t childrenPageSize(const std::string& role, int64_t pageBase, bool extendedPass);
  static bool shouldTryExtendedChildren(const AXReadScope& scope, const platform::AXElementRef& element,
                                        const std::string& role, SnapshotProfiler& profiler);
  static std::optional<AXRect> resolveFocusRect(const std::optional<AXRect>& relative,
                                                const std::optional<AXRect>& windowFrame);
  static bool frameOverlaps(const std::optional<AXRect>& container, const AXRect& frame);
  static bool isVerticallyOffscreen(const std::optional<AXRect>& window, const AXRect& frame);

  // ---- the walk and the description pass
  struct WorkItem {
    platform::AXElementRef element;
    int64_t depth = 1;
    bool inheritedFlag = false;
  };
  struct TraversalOutcome {
    std::vector<SnapshotTraversalWorkerResult> results;  // by worker index
    bool limitHit = false;
  };
  static TraversalOutcome runParallelTraversal(const AXReadScope& scope, const std::vector<WorkItem>& roots,
                                               int64_t workerCount, SnapshotTraversalSeenIndex& visited,
                                               SnapshotTraversalSeenIndex& enqueued,
                                               const std::optional<AXRect>& windowFrame,
                                               const std::optional<AXRect>& focusRect,
                                               const SnapshotTraversalConfig& options, bool fastMode);
  struct DescribeOutcome {
    std::vector<ResolvedSelectableElement> elements;
    bool deadlineHit = false;
  };
  static DescribeOutcome describeElements(const AXReadScope& scope,
                                          const std::vector<SnapshotEnrichmentCandidate>& candidates,
                                          const SnapshotTraversalConfig& options, SnapshotProfiler& profiler,
                                          bool fastMode, int activeProcessorCount);

  // ---- stable ids
  static std::string stableElementID(const std::string& role, const std::optional<std::string>& subrole,
                                     const std::optional<std::string>& title, const std::optional<std::string>& label,
                                     const std::optional<std::string>& identifier,
                                     const std::optional<std::string>& value, const std::optional<AXRect>& frame,
                                     const std::vector<std::string>& actions);
  static uint64_t fnv1a64(std::string_view text);
  static std::string signatureComponent(const std::optional<std::string>& text);
  // "-" for an absent frame and for one with a member that is not finite or does not round
  // into a signed 64-bit integer.
  static std::string frameSignatureText(const std::optional<AXRect>& frame);

  // ---- orderings and result assembly
  static void sortSelectableElements(std::vector<ResolvedSelectableElement>& elements);
  static std::string selectableElementSignature(const AXSelectableElement& element);
  static std::vector<SnapshotEnrichmentCandidate> offscreenEnrichmentCandidates(
      const std::vector<SnapshotEnrichmentCandidate>& candidates, const std::optional<AXRect>& windowFrame);
  static std::optional<SnapshotScrollSummary> buildScrollSummary(
      const std::optional<AXRect>& windowFrame, const std::vector<SnapshotEnrichmentCandidate>& candidates,
      const std::vector<AXSelectableElement>& elements, bool truncated);

  // Shown as the application's name when it has none.
  static constexpr std::string_view kUnnamedApplication = "(unnamed)";
  static_assert(kUnnamedApplication.size() == 9);

 private:
  int processorCount() const;

  Environment env_;
};

}  // namespace kestrune
