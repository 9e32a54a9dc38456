// What the walk decides per element: its frame against the window, whether it is described
// later, whether its children are fetched, and the fetch itself with page sizes by role.

#include <algorithm>
#include <cmath>

#include "foundation/text.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_internals.h"

namespace kestrune {

using namespace snapshot_internal;

using platform::AXElementRef;

namespace {

// Names under which the profiler records the time of each kind of read. The static_assert below
// pins each name's length, so renaming one without updating its count fails to compile.
constexpr std::string_view kMetricBatch = "nodes-batch";
constexpr std::string_view kMetricSingles = "node-fallbacks";
constexpr std::string_view kMetricActionProbe = "node-action-probes";
constexpr std::string_view kMetricHint = "expansion-hint-singles";
constexpr std::string_view kMetricBasicPass = "children-basic-round";
constexpr std::string_view kMetricExtendedPass = "children-extended-round-on-empty";
constexpr std::string_view kMetricProbeFound = "extended-probe-found-counted-attributes";
constexpr std::string_view kMetricProbeExhausted = "extended-probe-exhausted-all-attributes";
constexpr std::string_view kMetricPassSkipped = "extended-round-skipped-after-the-probe";
static_assert(kMetricBatch.size() == 11 && kMetricSingles.size() == 14 && kMetricActionProbe.size() == 18 &&
              kMetricHint.size() == 22 && kMetricBasicPass.size() == 20 && kMetricExtendedPass.size() == 32 &&
              kMetricProbeFound.size() == 39 && kMetricProbeExhausted.size() == 39 &&
              kMetricPassSkipped.size() == 38);

// Action names that say the element opens up to show more ("AXExpandOrContract").
constexpr std::string_view kActionKeyword = "expand";
static_assert(kActionKeyword.size() == 6);

// Used to reject a position or size holding NaN or infinity before a frame is built from it.
bool finite(const platform::AXPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(const platform::AXSize& s) { return std::isfinite(s.width) && std::isfinite(s.height); }

// The role text of an element that reports none.
const std::string& missingRolePlaceholder() {
  // Built once and returned by reference. isEmptyRole treats it like an empty role, and
  // lowercasing leaves it unchanged, so both the read role and eval.role still match it.
  static const std::string placeholder = "unknown";
  return placeholder;
}

// A case-insensitive substring match against every action name, so "AXExpandOrContract" matches.
// An empty list gives false.
bool hasKeywordAction(const std::vector<std::string>& actions) {
  return std::any_of(actions.begin(), actions.end(), [](const std::string& a) {
    return text::lowercased(a).find(kActionKeyword) != std::string::npos;
  });
}

// A hint already taken from the batch is returned without a read. Otherwise the disclosing
// attribute is read on its own and timed. The single-read fallback in evaluateNode never sets the
// hint, so its elements always take this read when they get this far.
std::optional<bool> resolveExpansionHint(const AXReadScope& scope, std::optional<bool> hint,
                                         const AXElementRef& element, SnapshotProfiler& profiler) {
  if (hint) return hint;
  const SteadyTime start = scope.clock.steadyNow();
  std::optional<bool> read = AccessibilityTreeExtractor::readBoolAttribute(scope, element, platform::ax::disclosing);
  profiler.record(kMetricHint, scope.secondsSince(start));
  return read;
}

bool isEmptyRole(const std::string& role) {
  return role.empty() || role == missingRolePlaceholder();
}

}  // namespace

// The attributes evaluateNode fetches in one batch call, built once. Disclosing is included so
// most elements need no separate hint read later.
const std::vector<std::string>& AccessibilityTreeExtractor::nodeBatchAttributeNames() {
  static const std::vector<std::string> names = {std::string(platform::ax::role), std::string(platform::ax::position),
                                                 std::string(platform::ax::size),
                                                 std::string(platform::ax::disclosing)};
  static_assert(platform::ax::disclosing.size() == 12);
  return names;
}

// Maps a rectangle given as fractions of the window to screen points and clips it to the window.
// For example, window (100,200,800,600) with relative (0.5,0.5,0.25,0.25) gives x 500, y 500,
// width 200 and height 150, which stays whole after clipping. The negated comparisons also reject
// NaN sizes, and a rectangle wholly outside the window gives nullopt.
std::optional<AXRect> AccessibilityTreeExtractor::resolveFocusRect(const std::optional<AXRect>& relative,
                                                                   const std::optional<AXRect>& windowFrame) {
  if (!relative || !windowFrame) return std::nullopt;
  const AXRect& w = *windowFrame;
  if (!(w.width > 1.0) || !(w.height > 1.0)) return std::nullopt;
  const double width = relative->width * w.width;
  const double height = relative->height * w.height;
  if (!(width > 1.0) || !(height > 1.0)) return std::nullopt;
  const double x = w.x + relative->x * w.width;
  const double y = w.y + relative->y * w.height;
  const double left = std::max(x, w.x);
  const double top = std::max(y, w.y);
  const double right = std::min(x + width, w.x + w.width);
  const double bottom = std::min(y + height, w.y + w.height);
  if (!(left < right) || !(top < bottom)) return std::nullopt;
  return AXRect{left, top, right - left, bottom - top};
}

// With no container, everything counts as overlapping. Empty or negative sizes never overlap. The
// strict comparisons mean frames that only touch at an edge do not overlap.
bool AccessibilityTreeExtractor::frameOverlaps(const std::optional<AXRect>& container, const AXRect& frame) {
  if (!container) return true;
  const AXRect& c = *container;
  if (frame.width <= 0 || frame.height <= 0 || c.width <= 0 || c.height <= 0) return false;
  return frame.x < c.x + c.width && frame.x + frame.width > c.x && frame.y < c.y + c.height &&
         frame.y + frame.height > c.y;
}

// True only for a frame that misses the window, shares more than one point of horizontal extent
// with it, and lies wholly above or below it. Window x 0..800 with a frame at x 100..300 below it
// qualifies; a frame off to the right does not.
bool AccessibilityTreeExtractor::isVerticallyOffscreen(const std::optional<AXRect>& window, const AXRect& frame) {
  if (!window) return false;
  if (frameOverlaps(window, frame)) return false;
  const AXRect& w = *window;
  const double overlap = std::min(frame.x + frame.width, w.x + w.width) - std::max(frame.x, w.x);
  if (!(overlap > 1.0)) return false;
  return frame.y + frame.height <= w.y || frame.y >= w.y + w.height;
}

SnapshotTraversalNodeEval AccessibilityTreeExtractor::evaluateNode(const AXReadScope& scope,
                                                                   const AXElementRef& element, bool inheritedFlag,
                                                                   const std::optional<AXRect>& windowFrame,
                                                                   const std::optional<AXRect>& focusRect,
                                                                   SnapshotProfiler& profiler) {
  SnapshotTraversalNodeEval eval;
  eval.inheritedFlag = inheritedFlag;

  std::optional<platform::AXPoint> position;
  std::optional<platform::AXSize> size;
  std::optional<std::string> role;
  std::optional<bool> hint;
  const SteadyTime start = scope.clock.steadyNow();
  // Batch first; if the batch read fails, each attribute is read singly and the whole fallback is
  // timed under its own metric.
  const std::optional<AttributeBatch> batch = readAttributeBatch(scope, element, nodeBatchAttributeNames());
  profiler.record(kMetricBatch, scope.secondsSince(start));
  if (batch) {
    position = batchPoint(*batch, platform::ax::position);
    // Size is read only when position was, since a frame needs both.
    if (position) size = batchSize(*batch, platform::ax::size);
    role = batchString(*batch, platform::ax::role);
    hint = batchBool(*batch, platform::ax::disclosing);
  } else {
    const SteadyTime singles = scope.clock.steadyNow();
    position = readPointAttribute(scope, element, platform::ax::position);
    if (position) size = readSizeAttribute(scope, element, platform::ax::size);
    role = readStringAttribute(scope, element, platform::ax::role);
    profiler.record(kMetricSingles, scope.secondsSince(singles));
  }
  // The role as read keeps its case for the enrichment candidate; the lowercased copy is used for
  // keyword matching.
  const std::string roleAsRead = role.value_or(missingRolePlaceholder());
  eval.role = text::lowercased(roleAsRead);

  // A frame with a coordinate that is not a number cannot be placed: treat it as unreadable.
  if (!position || !size || !finite(*position) || !finite(*size)) {
    // No candidate and no pruning: an element that cannot be placed still has its children
    // fetched, since they may have frames of their own.
    eval.expandChildren = true;
    return eval;
  }
  const AXRect frame{position->x, position->y, size->width, size->height};
  eval.frameKnown = true;
  eval.overlapsWindow = frameOverlaps(windowFrame, frame);
  eval.offscreenVertical = isVerticallyOffscreen(windowFrame, frame);
  const bool usableSize = frame.width > 1.0 && frame.height > 1.0;
  // With no focus rectangle, every frame counts as in focus.
  const bool inFocus = !focusRect || frameOverlaps(focusRect, frame);

  // An element is described later if it is bigger than one point each way and is either in the
  // window and the focus, or scrolled out of view vertically.
  if (usableSize && ((eval.overlapsWindow && inFocus) || (!eval.overlapsWindow && eval.offscreenVertical))) {
    eval.candidate = SnapshotEnrichmentCandidate{element, roleAsRead, AXSnapshotKind::ui, frame,
                                                 eval.overlapsWindow, eval.offscreenVertical};
  }

  const std::string& r = eval.role;
  const bool isContainer = containsAnyKeyword(r, containerRoleKeywords());
  const bool isProbed = containsAnyKeyword(r, probedRoleKeywords());
  const bool containerLike = isEmptyRole(r) || isContainer || isProbed;
  // Sets both decisions on eval and returns a copy of it, so each branch below ends in a single
  // return.
  const auto decide = [&](bool expand, bool pruned) {
    eval.expandChildren = expand;
    eval.pruned = pruned;
    return eval;
  };

  // Leaf roles stop the descent unless the batch hint is true; a missing hint counts as false
  // here. They are pruned only when neither in the window nor vertically offscreen.
  if (containsAnyKeyword(r, leafRoleKeywords()) && hint != true) {
    return decide(false, !eval.overlapsWindow && !eval.offscreenVertical);
  }
  if ((eval.overlapsWindow || eval.offscreenVertical) && !focusRect) return decide(true, false);
  if (eval.offscreenVertical) return decide(true, false);
  if (eval.overlapsWindow && inFocus) return decide(true, false);
  // In the window but outside the focus: only container-like roles, including empty ones, are
  // descended into.
  if (eval.overlapsWindow) return decide(containerLike, false);
  if (isContainer) return decide(true, false);
  // From here on the element lies outside the window and off its column. Cheaper rules come first,
  // so the possible extra hint read and the action probe below run only when they cannot decide.
  if (resolveExpansionHint(scope, hint, element, profiler) == true) return decide(true, false);
  if (isEmptyRole(r) || isProbed) {
    const SteadyTime probe = scope.clock.steadyNow();
    // Empty and probed roles outside the window expand only if an action suggests hidden content;
    // otherwise they are pruned.
    const bool expand = hasKeywordAction(actionNames(scope, element));
    profiler.record(kMetricActionProbe, scope.secondsSince(probe));
    return decide(expand, !expand);
  }
  return decide(false, true);
}

// The base is raised to at least 128 and then capped by role. For example, base 500 gives 256 for
// the basic pass and 192 for the extended pass on an empty role, 192 and 128 on a container, and
// 128 on a leaf. Roles are tried as empty, then container, then probed, then leaf, so a role
// matching several lists takes the first.
int64_t AccessibilityTreeExtractor::childrenPageSize(const std::string& role, int64_t pageBase, bool extendedPass) {
  const int64_t c = std::max<int64_t>(pageBase, 128);
  if (isEmptyRole(role)) return extendedPass ? std::min<int64_t>(c, 192) : std::min<int64_t>(c, 256);
  if (containsAnyKeyword(role, containerRoleKeywords())) return extendedPass ? 128 : std::min<int64_t>(c, 192);
  if (containsAnyKeyword(role, probedRoleKeywords())) {
    return extendedPass ? std::min<int64_t>(c, 192) : std::min<int64_t>(c, 256);
  }
  if (containsAnyKeyword(role, leafRoleKeywords())) return 128;
  return extendedPass ? std::min<int64_t>(c, 192) : std::min<int64_t>(c, 256);
}

// Empty and container roles always get the extended pass without any read, and unlisted roles
// never do. Probed roles count each probe attribute until one reports a child.
bool AccessibilityTreeExtractor::shouldTryExtendedChildren(const AXReadScope& scope, const AXElementRef& element,
                                                           const std::string& role, SnapshotProfiler& profiler) {
  if (isEmptyRole(role) || containsAnyKeyword(role, containerRoleKeywords())) return true;
  if (!containsAnyKeyword(role, probedRoleKeywords())) return false;
  const SteadyTime start = scope.clock.steadyNow();
  bool answered = false;
  for (const auto& name : childAttributeProbeNames()) {
    if (scope.deadlinePassed()) break;
    int64_t count = 0;
    if (scope.ax.getAttributeValueCount(element, name, count) != platform::AXError::success) continue;
    answered = true;
    if (count >= 1) {
      profiler.record(kMetricProbeFound, scope.secondsSince(start));
      return true;
    }
  }
  profiler.record(kMetricProbeExhausted, scope.secondsSince(start));
  // No attribute answered, for instance because the deadline passed before the first: unknown
  // counts as worth trying. Only when answers came back and all were zero is the pass skipped.
  if (!answered) return true;
  profiler.record(kMetricPassSkipped, 0.0);
  return false;
}

std::vector<AXElementRef> AccessibilityTreeExtractor::fetchChildren(const AXReadScope& scope,
                                                                    const AXElementRef& element,
                                                                    const std::string& role,
                                                                    const SnapshotTraversalConfig& options,
                                                                    SnapshotProfiler& profiler, bool fastMode) {
  if (scope.deadlinePassed()) return {};
  // A copy, so the caller's config is left untouched between the two passes.
  SnapshotTraversalConfig pass = options;
  pass.childProfile = ChildProfile::basic;
  pass.pageSize = childrenPageSize(role, options.pageSize, false);
  pass.scanAttributeSuffixes = false;
  SteadyTime start = scope.clock.steadyNow();
  std::vector<AXElementRef> children = collectChildren(scope, element, pass, role);
  profiler.record(kMetricBasicPass, scope.secondsSince(start));
  // A basic pass that finds children ends the fetch; the costlier extended pass runs only on an
  // empty result.
  if (!children.empty()) return children;

  const bool isContainer = containsAnyKeyword(role, containerRoleKeywords());
  const bool isProbed = containsAnyKeyword(role, probedRoleKeywords());
  if (fastMode || !(isEmptyRole(role) || isContainer || isProbed)) return children;
  if (scope.deadlinePassed()) return children;
  // Only probed roles reach the count probe; empty and container roles go straight to the extended
  // pass.
  if (!isEmptyRole(role) && !isContainer && !shouldTryExtendedChildren(scope, element, role, profiler)) {
    return children;
  }
  pass.childProfile = ChildProfile::extended;
  pass.pageSize = childrenPageSize(role, options.pageSize, true);
  start = scope.clock.steadyNow();
  // The extended result is returned even when it is empty.
  children = collectChildren(scope, element, pass, role);
  profiler.record(kMetricExtendedPass, scope.secondsSince(start));
  return children;
}

}  // namespace kestrune
