// The snapshot driver: finds the frontmost application's window, evaluates it and fetches its
// children in the calling thread, hands the rest of the walk to the workers, describes what they
// found, and assembles the result.

#include "observation/accessibility_tree_extractor.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <unordered_set>

#include "foundation/diagnostics.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "observation/snapshot_internals.h"
#include "observation/snapshot_traversal.h"

namespace kestrune {

using platform::AXElementRef;
using snapshot_internal::readElementAttribute;
using snapshot_internal::readStringAttribute;

namespace {

constexpr auto kFastModeTimeBudget = std::chrono::milliseconds(2500);
constexpr int64_t kMaxWorkers = 7;
constexpr size_t kReservedElements = 800;
// Window titles longer than this many characters are cut and end in "…".
constexpr size_t kTitleLimit = 160;

AccessibilityTreeExtractor::ResolvedVisibleSnapshot emptySnapshot(std::string appName,
                                                                  AXSnapshotPreference preference) {
  AccessibilityTreeExtractor::ResolvedVisibleSnapshot s;
  s.appName = std::move(appName);
  s.preference = preference;
  return s;
}

std::string cleanTitle(std::string title) {
  for (char& c : title) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const size_t limit = kTitleLimit;
  if (title.size() > limit && text::graphemeCount(title) > limit) return text::graphemePrefix(title, limit) + "\u2026";
  return title;
}

// How far a frame must run past the window's edge to count as content scrolled out of view.
constexpr double kOverflowTolerance = 2.0;

// Toolkits that give no frame to what is scrolled out of view (GTK's lists and boxes) show it
// only through the frame of the scrolled content itself, which then runs past the window's top
// or bottom edge. Such elements among those on the window count towards the scroll summary as
// the candidates off the window do: they set its flags and are counted in it.
void addOverflowingContent(std::optional<AccessibilityTreeExtractor::SnapshotScrollSummary>& summary,
                           const AXRect& window, const std::vector<SnapshotEnrichmentCandidate>& onWindow,
                           bool truncated) {
  bool above = false, below = false;
  std::vector<const SnapshotEnrichmentCandidate*> overflowing;
  for (const auto& c : onWindow) {
    const bool pastTop = c.frame.y < window.y - kOverflowTolerance;
    const bool pastBottom = c.frame.y + c.frame.height > window.y + window.height + kOverflowTolerance;
    if (!pastTop && !pastBottom) continue;
    above = above || pastTop;
    below = below || pastBottom;
    overflowing.push_back(&c);
  }
  if (overflowing.empty()) return;
  if (!summary) {
    AccessibilityTreeExtractor::SnapshotScrollSummary fresh;
    fresh.viewport = window;
    fresh.truncated = truncated;
    summary = std::move(fresh);
  }
  summary->hasContentAbove = summary->hasContentAbove || above;
  summary->hasContentBelow = summary->hasContentBelow || below;
  summary->candidateCount += static_cast<int64_t>(overflowing.size());
  for (const auto* c : overflowing) summary->roleCounts[c->role] += 1;
}

std::vector<SnapshotEnrichmentCandidate> visibleCandidates(const std::vector<SnapshotEnrichmentCandidate>& candidates) {
  std::vector<SnapshotEnrichmentCandidate> out;
  for (const auto& c : candidates) {
    if (c.overlapsWindow) out.push_back(c);
  }
  return out;
}

std::vector<SnapshotEnrichmentCandidate> offscreenCandidates(const std::vector<SnapshotEnrichmentCandidate>& candidates) {
  std::vector<SnapshotEnrichmentCandidate> out;
  for (const auto& c : candidates) {
    if (!c.overlapsWindow && c.offscreenVertical) out.push_back(c);
  }
  return out;
}

std::vector<AXSelectableElement> selectableRecords(
    const std::vector<AccessibilityTreeExtractor::ResolvedSelectableElement>& elements) {
  std::vector<AXSelectableElement> out;
  out.reserve(elements.size());
  for (const auto& e : elements) out.push_back(e.selectable);
  return out;
}

// Whose fault a snapshot without a window is: a silent registry is not the application's.
std::string noWindowDiagnostic(platform::Accessibility::ApplicationLookup lookup, int32_t pid) {
  using Lookup = platform::Accessibility::ApplicationLookup;
  const std::string process = "process " + numbers::integerText(static_cast<long long>(pid));
  switch (lookup) {
    case Lookup::registryUnresponsive:
      return "accessibility snapshot: the accessibility registry did not answer, so the window of " + process +
             " could not be looked up";
    case Lookup::accessibilityOff:
      return "accessibility snapshot: accessibility is off, so the window of " + process + " could not be looked up";
    case Lookup::noApplication:
      return "accessibility snapshot: " + process + " has no accessible application";
    case Lookup::found:
      break;
  }
  return "accessibility snapshot: " + process + " has no accessible window";
}

}  // namespace

AccessibilityTreeExtractor::AccessibilityTreeExtractor(Environment environment) : env_(std::move(environment)) {}

int AccessibilityTreeExtractor::processorCount() const {
  if (env_.activeProcessorCount) return env_.activeProcessorCount();
  return static_cast<int>(std::thread::hardware_concurrency());
}

AXElementRef AccessibilityTreeExtractor::resolveFocusedWindow(const AXReadScope& scope,
                                                              const AXElementRef& application) {
  if (AXElementRef w = readElementAttribute(scope, application, platform::ax::focusedWindow)) return w;
  if (AXElementRef w = readElementAttribute(scope, application, platform::ax::mainWindow)) return w;
  if (AXElementRef focused = readElementAttribute(scope, application, platform::ax::focusedUIElement)) {
    if (AXElementRef w = readElementAttribute(scope, focused, platform::ax::window)) return w;
  }
  if (scope.deadlinePassed()) return nullptr;
  platform::AXValue windows;
  if (scope.ax.copyAttributeValue(application, platform::ax::windows, windows) == platform::AXError::success &&
      windows.array() != nullptr) {
    for (const auto& v : *windows.array()) {
      if (const AXElementRef* e = v.element(); e != nullptr && *e != nullptr) return *e;
    }
  }
  return nullptr;
}

AccessibilityTreeExtractor::ResolvedVisibleSnapshot AccessibilityTreeExtractor::captureSnapshot(
    AXSnapshotPreference preference, const SnapshotCapturePolicy& policy, bool fastMode,
    std::stop_token stop) const {
  const Clock& clock = env_.clock;
  std::optional<SteadyTime> deadline;
  if (fastMode) deadline = clock.steadyNow() + kFastModeTimeBudget;
  const AXReadScope scope{env_.ax, clock, deadline, stop};
  const platform::AXStopScope stopReads(stop);
  if (stop.stop_requested()) return emptySnapshot("-", preference);

  if (!env_.ax.isProcessTrusted()) return emptySnapshot("-", preference);
  const std::optional<platform::RunningApplication> app = env_.workspace.frontmostApplication();
  if (!app) return emptySnapshot("-", preference);

  const std::string appName = app->localizedName.value_or(std::string(kUnnamedApplication));
  const AXElementRef application = env_.ax.createApplication(app->pid);
  const AXElementRef window = resolveFocusedWindow(scope, application);
  if (!window) {
    if (!scope.stopped()) diagnostic(LogChannel::e, noWindowDiagnostic(env_.ax.applicationLookup(application), app->pid));
    return emptySnapshot(appName, preference);
  }

  ResolvedVisibleSnapshot result = emptySnapshot(appName, preference);
  if (auto title = readStringAttribute(scope, window, platform::ax::title)) result.windowTitle = cleanTitle(*title);

  std::optional<AXRect> windowFrame;
  if (const auto at = readPointAttribute(scope, window, platform::ax::position)) {
    if (const auto size = readSizeAttribute(scope, window, platform::ax::size)) {
      // A frame with a coordinate that is not a number cannot be measured against: no frame.
      if (std::isfinite(at->x) && std::isfinite(at->y) && std::isfinite(size->width) && std::isfinite(size->height)) {
        windowFrame = AXRect{at->x, at->y, size->width, size->height};
      }
    }
  }
  const std::optional<AXRect> focusRect = resolveFocusRect(policy.relativeFocusRect, windowFrame);

  const SnapshotTraversalConfig modeOptions = SnapshotTraversalConfig::forMode(fastMode);
  SnapshotProfiler profiler;
  SnapshotTraversalWorkerResult windowResult;
  windowResult.workerIndex = -1;
  windowResult.processedNodes = 1;
  SnapshotTraversalSeenIndex visited;
  visited.insert(window);

  std::vector<WorkItem> roots;
  SnapshotTraversalNodeEval eval =
      evaluateNode(scope, window, false, windowFrame, focusRect, windowResult.profiler);
  const bool windowCutShort = fastMode && scope.deadlinePassed();
  if (!windowCutShort) {
    if (eval.candidate) windowResult.candidates.push_back(std::move(*eval.candidate));
    if (eval.pruned) windowResult.prunedNodes += 1;
    if (eval.expandChildren) {
      const SteadyTime start = clock.steadyNow();
      std::vector<AXElementRef> children =
          fetchChildren(scope, window, eval.role, modeOptions, windowResult.profiler, fastMode);
      const double seconds = scope.secondsSince(start);
      windowResult.profiler.record(kChildrenFetchMetric, seconds);
      windowResult.addSlowFetch({seconds * 1000, 0, eval.role, static_cast<int64_t>(children.size()),
                                 eval.overlapsWindow, eval.offscreenVertical});
      std::unordered_set<uintptr_t> taken;
      for (auto& child : children) {
        if (taken.insert(platform::elementIdentity(child)).second) {
          roots.push_back({std::move(child), 1, eval.inheritedFlag});
        }
      }
    }
  }

  std::vector<SnapshotEnrichmentCandidate> merged;
  merged.reserve(kReservedElements);
  for (auto& c : windowResult.candidates) merged.push_back(std::move(c));
  profiler.merge(windowResult.profiler);

  const int processors = processorCount();
  const int64_t n = std::max(processors, 1) < 2 ? 1 : processors;
  // The workers share one queue, so they are not bounded by the window's own children: a window
  // has one or two (a scrolled pane, a menu bar), and the others join in as the queue widens.
  int64_t workers = std::min<int64_t>(n, kMaxWorkers);
  if (fastMode || roots.empty() || workers < 2) workers = 1;

  SnapshotTraversalSeenIndex enqueued;
  enqueued.insert(window);
  for (const auto& r : roots) enqueued.insert(r.element);

  // A deadline that passed before the walk leaves it nothing to do, yet the snapshot is cut short.
  const bool deadlineBeforeWalk = fastMode && scope.deadlinePassed();
  SnapshotTraversalConfig walkOptions = modeOptions;
  walkOptions.nodeBudget = std::max<int64_t>(modeOptions.nodeBudget - 1, 1);
  TraversalOutcome walk =
      runParallelTraversal(scope, roots, workers, visited, enqueued, windowFrame, focusRect, walkOptions, fastMode);
  // The workers' candidates in walk order, as one worker would have found them.
  std::vector<std::pair<int64_t, SnapshotEnrichmentCandidate*>> found;
  for (auto& r : walk.results) {
    for (size_t i = 0; i < r.candidates.size(); ++i) found.emplace_back(r.candidatePositions[i], &r.candidates[i]);
    profiler.merge(r.profiler);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [position, candidate] : found) merged.push_back(std::move(*candidate));

  std::vector<SnapshotEnrichmentCandidate> toDescribe;
  std::vector<SnapshotEnrichmentCandidate> offWindow;
  if (policy.collectOffscreenContext) {
    toDescribe = visibleCandidates(merged);
    offWindow = offscreenCandidates(merged);
  } else {
    toDescribe = std::move(merged);
  }

  DescribeOutcome described =
      describeElements(scope, toDescribe, modeOptions, profiler, fastMode, processors);

  std::vector<AXSelectableElement> hintElements;
  if (policy.collectOffscreenContext) {
    const std::vector<SnapshotEnrichmentCandidate> nearest = offscreenEnrichmentCandidates(offWindow, windowFrame);
    if (!nearest.empty()) {
      hintElements =
          selectableRecords(describeElements(scope, nearest, modeOptions, profiler, fastMode, processors)
                                .elements);
    }
  }

  // A stopped run keeps nothing of what it saw: cut-short reads would describe a wrong window.
  if (scope.stopped()) return emptySnapshot("-", preference);

  std::vector<ResolvedSelectableElement> kept;
  kept.reserve(std::max(kReservedElements, described.elements.size()));
  std::unordered_set<std::string> signatures;
  signatures.reserve(kReservedElements);
  for (auto& e : described.elements) {
    if (signatures.insert(selectableElementSignature(e.selectable)).second) kept.push_back(std::move(e));
  }
  sortSelectableElements(kept);
  result.elements = std::move(kept);

  SnapshotMetadata metadata;
  metadata.tagText = policy.tagText;
  metadata.tagValue = policy.tagValue;
  metadata.focusRect = focusRect;
  if (policy.collectOffscreenContext) {
    const bool truncated = walk.limitHit || described.deadlineHit || deadlineBeforeWalk;
    metadata.scrollSummary = buildScrollSummary(windowFrame, offWindow, hintElements, truncated);
    if (windowFrame) addOverflowingContent(metadata.scrollSummary, *windowFrame, toDescribe, truncated);
  }
  result.metadata = std::move(metadata);
  return result;
}

}  // namespace kestrune
