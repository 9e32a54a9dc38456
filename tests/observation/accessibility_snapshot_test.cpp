// The snapshot driver, node evaluation and the walk against the request-logging fake tree: early
// ends, window fall-backs, budgets, the deadline, cycles, and the same result for any worker count.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "observation/accessibility_tree_extractor.h"
#include "observation/snapshot_traversal.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_workspace.h"
#include "support/observed_accessibility.h"

namespace kestrune {
namespace {

using platform::AXArray;
using platform::AXElementRef;
using platform::AXError;
using platform::AXValue;
using platform::FakeAccessibility;
using platform::FakeAXNode;
using platform::FakeAXRequest;
using Kind = FakeAXRequest::Kind;
using X = AccessibilityTreeExtractor;
using Node = std::shared_ptr<FakeAXNode>;

constexpr int32_t kPid = 4242;

// Moves a fake clock on by a fixed step per request, noting when each request started.
struct SteppingAccessibility {
  SteppingAccessibility(FakeAccessibility& inner, FakeClock& clock, Duration step)
      : ax(inner, [this, &clock, step](const std::vector<std::string>*) {
          starts.push_back(clock.steadyNow());
          clock.advance(step);
        }) {}
  std::vector<SteadyTime> starts;
  testing::ObservedAccessibility ax;
};

class AccessibilitySnapshotTest : public ::testing::Test {
 protected:
  FakeAccessibility fake;
  platform::FakeWorkspace workspace;
  Node app = fake.addNode("app");

  void SetUp() override {
    fake.setApplication(kPid, app);
    workspace.setFrontmostPid(kPid);
    workspace.setFrontmostApplication(platform::RunningApplication{kPid, std::string("Fixture"), std::nullopt});
  }

  Node node(const std::string& name, const std::string& role, std::optional<AXRect> frame) {
    Node n = fake.addNode(name);
    n->attributes["AXRole"] = AXValue(role);
    if (frame) {
      n->attributes["AXPosition"] = AXValue(platform::AXPoint{frame->x, frame->y});
      n->attributes["AXSize"] = AXValue(platform::AXSize{frame->width, frame->height});
    }
    n->attributes["AXTitle"] = AXValue(name);
    n->actions = {"AXPress"};
    return n;
  }

  Node window(const std::string& title = "Main", AXRect frame = {0, 0, 1000, 1000}) {
    Node w = node("window", "AXWindow", frame);
    w->attributes["AXTitle"] = AXValue(title);
    app->attributes["AXFocusedWindow"] = AXValue(AXElementRef(w));
    return w;
  }

  // A window of `groups` groups with `perGroup` buttons each, laid out in rows; rows from
  // `belowFrom` on lie below the window.
  Node gridWindow(int groups, int perGroup, int belowFrom = 1 << 30) {
    Node w = window();
    std::vector<Node> gs;
    for (int g = 0; g < groups; ++g) {
      const double y = g < belowFrom ? 10.0 * g : 1200.0 + 10.0 * g;
      Node group = node("g" + std::to_string(g), "AXGroup", AXRect{0, y, 1000, 10});
      std::vector<Node> buttons;
      for (int b = 0; b < perGroup; ++b) {
        buttons.push_back(node("b" + std::to_string(g) + "." + std::to_string(b), "AXButton",
                               AXRect{5.0 * b, y, 5, 8}));
      }
      FakeAccessibility::setChildren(group, buttons);
      gs.push_back(group);
    }
    FakeAccessibility::setChildren(w, gs);
    return w;
  }

  X extractor(int processors = 1, const Clock& clock = Clock::system()) {
    return X(X::Environment{fake, workspace, clock, [processors] { return processors; }});
  }

  size_t evaluations() const {
    size_t n = 0;
    for (const auto& r : fake.requests()) {
      n += r.kind == Kind::copyMultipleAttributeValues && r.attributes == X::nodeBatchAttributeNames();
    }
    return n;
  }

  static SnapshotCapturePolicy scrollPolicy() {
    SnapshotCapturePolicy p;
    p.collectOffscreenContext = true;
    return p;
  }
};

TEST_F(AccessibilitySnapshotTest, UntrustedOrNoFrontmostApplicationGivesTheEmptyResult) {
  fake.setTrusted(false);
  auto s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  EXPECT_EQ(s.appName, "-");
  EXPECT_EQ(s.preference, AXSnapshotPreference::ui);
  EXPECT_FALSE(s.windowTitle);
  EXPECT_TRUE(s.elements.empty());
  EXPECT_FALSE(s.metadata);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].kind, Kind::isProcessTrusted);

  fake.setTrusted(true);
  workspace.setFrontmostPid(std::nullopt);
  s = extractor().captureSnapshot(AXSnapshotPreference::automatic, {}, true);
  EXPECT_EQ(s.appName, "-");
  EXPECT_FALSE(s.metadata);
}

TEST_F(AccessibilitySnapshotTest, WindowFallBacksAndTheUnnamedApplication) {
  // No window at all: the name, nothing else.
  auto s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  EXPECT_EQ(s.appName, "Fixture");
  EXPECT_FALSE(s.windowTitle);
  EXPECT_FALSE(s.metadata);

  Node main = node("main", "AXWindow", AXRect{0, 0, 100, 100});
  app->attributes["AXMainWindow"] = AXValue(AXElementRef(main));
  workspace.setFrontmostApplication(platform::RunningApplication{kPid, std::nullopt, std::nullopt});
  s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  EXPECT_EQ(s.appName, X::kUnnamedApplication);
  EXPECT_EQ(s.windowTitle, "main");
  EXPECT_TRUE(s.metadata);

  app->attributes.erase("AXMainWindow");
  Node listed = node("listed", "AXWindow", AXRect{0, 0, 100, 100});
  app->attributes["AXWindows"] = AXValue(AXArray{AXValue("not an element"), AXValue(AXElementRef(listed))});
  s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  EXPECT_EQ(s.windowTitle, "listed");

  Node focused = node("focused", "AXButton", AXRect{0, 0, 10, 10});
  Node owner = node("owner", "AXWindow", AXRect{0, 0, 100, 100});
  focused->attributes["AXWindow"] = AXValue(AXElementRef(owner));
  app->attributes["AXFocusedUIElement"] = AXValue(AXElementRef(focused));
  s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  EXPECT_EQ(s.windowTitle, "owner");
}

TEST_F(AccessibilitySnapshotTest, TitleCutOnCharactersAt160) {
  const std::string accented = "e\u0301";         // one character, two code points
  const std::string thumb = "\U0001F44D\U0001F3FD";  // one character, emoji with skin tone
  std::string exact;
  for (int i = 0; i < 80; ++i) exact += accented + thumb;
  Node w = window(exact);
  EXPECT_EQ(extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true).windowTitle, exact);

  w->attributes["AXTitle"] = AXValue(exact + "x");
  EXPECT_EQ(extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true).windowTitle,
            exact + "\u2026");
  w->attributes["AXTitle"] = AXValue("two\r\nlines");
  EXPECT_EQ(extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true).windowTitle,
            "two  lines");
}

TEST_F(AccessibilitySnapshotTest, NodeBudgetsByMode) {
  gridWindow(60, 60);  // 3661 elements
  FakeClock clock;     // stands still: no deadline
  struct Case {
    bool fast;
    size_t evaluated;
  };
  for (const Case c : {Case{true, 700}, Case{false, 3000}}) {
    fake.clearRequests();
    SnapshotCapturePolicy policy = scrollPolicy();
    auto s = extractor(1, clock).captureSnapshot(AXSnapshotPreference::ui, policy, c.fast);
    // The window and then the walk's max(budget - 1, 1) elements.
    EXPECT_EQ(evaluations(), c.evaluated);
    ASSERT_TRUE(s.metadata);
  }
}

TEST_F(AccessibilitySnapshotTest, BudgetReachedIsATruncationOnlyInFastMode) {
  SnapshotTraversalSeenIndex visited, enqueued;
  Node root = node("r", "AXGroup", AXRect{0, 0, 10, 10});
  std::vector<Node> kids;
  for (int i = 0; i < 5; ++i) kids.push_back(node("k" + std::to_string(i), "AXButton", AXRect{0, 0, 10, 10}));
  FakeAccessibility::setChildren(root, kids);
  SnapshotTraversalConfig options = SnapshotTraversalConfig::forMode(false);
  options.nodeBudget = 3;
  for (bool fast : {false, true}) {
    SnapshotTraversalSeenIndex v, e;
    const AXReadScope scope{fake};
    auto out = X::runParallelTraversal(scope, {{root, 1, false}}, 1, v, e, std::nullopt, std::nullopt, options, fast);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].processedNodes, 3);
    EXPECT_EQ(out.limitHit, fast);
  }
  auto none = X::runParallelTraversal(AXReadScope{fake}, {}, 3, visited, enqueued, std::nullopt, std::nullopt,
                                      options, true);
  EXPECT_TRUE(none.results.empty());
  EXPECT_FALSE(none.limitHit);
}

TEST_F(AccessibilitySnapshotTest, CyclesAndDuplicateRootsAreWalkedOnce) {
  Node w = window();
  Node a = node("a", "AXGroup", AXRect{0, 0, 100, 100});
  Node b = node("b", "AXButton", AXRect{10, 10, 20, 20});
  // The window lists `a` twice; `a` lists the window, itself and `b`; `b` is also a root.
  w->attributes["AXChildren"] = AXValue(AXArray{AXValue(AXElementRef(a)), AXValue(AXElementRef(a)),
                                                AXValue(AXElementRef(b))});
  FakeAccessibility::setChildren(a, {w, a, b});
  auto s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, false);
  EXPECT_EQ(evaluations(), 3u);
  std::vector<std::string> titles;
  for (const auto& e : s.elements) titles.push_back(e.selectable.title.value_or("?"));
  EXPECT_EQ(titles, (std::vector<std::string>{"a", "Main", "b"}));

  // Two roots that are the same element: evaluated once, the second take counted as visited.
  SnapshotTraversalSeenIndex visited, enqueued;
  auto out = X::runParallelTraversal(AXReadScope{fake}, {{b, 1, false}, {b, 1, false}}, 1, visited, enqueued,
                                     std::nullopt, std::nullopt, SnapshotTraversalConfig::forMode(false), false);
  EXPECT_EQ(out.results[0].processedNodes, 1);
  EXPECT_EQ(out.results[0].skippedVisited, 1);
  EXPECT_EQ(out.results[0].depthOneItems, 2);
}

TEST_F(AccessibilitySnapshotTest, PeakBacklogCountsOnlyTheChildrenQueued) {
  // One worker, one root: taking the root leaves nothing pending, so the peak is what the root's
  // children add to the queue, and the root itself.
  struct Case {
    std::string name;
    std::vector<std::string> children;  // "root" and "window" are queued before the walk
    int64_t enqueued, skipped, peak;
  };
  const std::vector<Case> cases = {
      {"all new", {"a", "b"}, 2, 0, 3},
      {"some already queued", {"a", "root", "b", "window"}, 2, 2, 3},
      {"all already queued", {"root", "window"}, 0, 2, 1},
  };
  for (const auto& c : cases) {
    std::map<std::string, Node> nodes;
    for (const std::string name : {"window", "root", "a", "b"}) {
      nodes[name] = node(name, "AXGroup", AXRect{0, 0, 10, 10});
    }
    std::vector<Node> children;
    for (const auto& name : c.children) children.push_back(nodes.at(name));
    FakeAccessibility::setChildren(nodes.at("root"), children);
    SnapshotTraversalSeenIndex visited, enqueued;
    visited.insert(nodes.at("window"));
    enqueued.insert(nodes.at("window"));
    enqueued.insert(nodes.at("root"));
    auto out = X::runParallelTraversal(AXReadScope{fake}, {{nodes.at("root"), 1, false}}, 1, visited, enqueued,
                                       std::nullopt, std::nullopt, SnapshotTraversalConfig::forMode(false), false);
    ASSERT_EQ(out.results.size(), 1u) << c.name;
    EXPECT_EQ(out.results[0].enqueuedChildren, c.enqueued) << c.name;
    EXPECT_EQ(out.results[0].skippedEnqueued, c.skipped) << c.name;
    EXPECT_EQ(out.results[0].peakBacklog, c.peak) << c.name;
  }
}

// The snapshot as text: its elements' records and its scroll summary.
std::string rendered(const X::ResolvedVisibleSnapshot& s) {
  json::Value out = json::Value::array();
  for (const auto& e : s.elements) out.push_back(e.selectable.toJSON());
  if (s.metadata && s.metadata->scrollSummary) {
    const auto& summary = *s.metadata->scrollSummary;
    json::Value hints = json::Value::array();
    for (const auto& h : summary.hintsBelow) hints.push_back(h.toJSON());
    out.push_back({summary.hasContentAbove, summary.hasContentBelow, summary.candidateCount, summary.truncated,
                   hints});
  }
  return out.dump();
}

TEST_F(AccessibilitySnapshotTest, SameResultForOneToSevenWorkers) {
  gridWindow(30, 20, 22);  // 631 elements, the last groups below the window
  std::string reference;
  for (int workers = 1; workers <= 7; ++workers) {
    auto s = extractor(workers).captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), false);
    ASSERT_TRUE(s.metadata && s.metadata->scrollSummary);
    if (workers == 1) {
      reference = rendered(s);
      const auto& summary = *s.metadata->scrollSummary;
      EXPECT_EQ(s.elements.size(), 22u * 21u + 1);  // the window, its groups and buttons
      EXPECT_TRUE(summary.hasContentBelow);
      EXPECT_FALSE(summary.hasContentAbove);
      EXPECT_EQ(summary.candidateCount, 8 * 21);
    } else {
      EXPECT_TRUE(rendered(s) == reference) << workers << " workers";
    }
  }
}

TEST_F(AccessibilitySnapshotTest, BudgetCutsTheSameElementsForAnyWorkerCount) {
  gridWindow(60, 60, 40);  // 3661 elements: more than the full-mode budget
  std::string reference;
  for (int workers : {1, 2, 7}) {
    fake.clearRequests();
    auto s = extractor(workers).captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), false);
    EXPECT_EQ(evaluations(), 3000u) << workers << " workers";
    if (workers == 1) {
      reference = rendered(s);
    } else {
      EXPECT_TRUE(rendered(s) == reference) << workers << " workers";
    }
  }
}

TEST_F(AccessibilitySnapshotTest, WorkerCountByModeAndProcessors) {
  // A window whose only child holds the rows, as a scrolled pane does: its workers join in as
  // the queue widens.
  Node w = window();
  Node pane = node("pane", "AXScrollArea", AXRect{0, 0, 1000, 1000});
  std::vector<Node> rows;
  for (int r = 0; r < 20; ++r) rows.push_back(node("r" + std::to_string(r), "AXButton", AXRect{0, 10.0 * r, 100, 8}));
  FakeAccessibility::setChildren(pane, rows);
  FakeAccessibility::setChildren(w, {pane});
  struct Case {
    int processors;
    bool fast;
    size_t workers;
  };
  for (const Case c : {Case{8, false, 7}, Case{8, true, 1}, Case{1, false, 1}, Case{3, false, 3}}) {
    // The walk's worker results are internal; count the distinct threads that evaluate nodes.
    // A row's evaluation waits until every expected thread has one (or a limit that only ends a
    // broken walk), so a worker that starts late on a busy machine still finds rows left.
    const size_t expected = c.workers == 1 ? 1 : c.workers + 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::set<std::thread::id> threads;
    std::mutex m;
    std::condition_variable joined;
    int evaluated = 0;
    testing::ObservedAccessibility recording(fake, [&](const std::vector<std::string>* batch) {
      if (batch && *batch == X::nodeBatchAttributeNames()) {
        std::unique_lock l(m);
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        // The window and the pane come first; the rows after them.
        if (++evaluated > 2) joined.wait_until(l, limit, [&] { return threads.size() >= expected; });
      }
    });
    X x(X::Environment{recording, workspace, Clock::system(), [&] { return c.processors; }});
    x.captureSnapshot(AXSnapshotPreference::ui, {}, c.fast);
    // The window is evaluated on the calling thread; the walk on its workers (one worker runs
    // on the calling thread too).
    EXPECT_EQ(threads.size(), c.workers == 1 ? 1 : c.workers + 1) << c.processors << (c.fast ? " fast" : " full");
  }
}

TEST_F(AccessibilitySnapshotTest, BudgetCoversWhatIsOnScreenBeforeWhatIsScrolledAway) {
  // 1,400 groups, each a row of 8 buttons, as a long scrolled list; only the first 40 groups lie
  // inside the window. Breadth first, the groups and rows alone (2,800) would eat the budget of
  // 3,000 before the buttons of the 26th group.
  Node w = window();
  std::vector<Node> groups;
  for (int g = 0; g < 1400; ++g) {
    const double y = 20.0 * g;
    // Toolkits give no frame for some of what they do not draw.
    const std::optional<AXRect> frame = g < 700 ? std::optional(AXRect{0, y, 1000, 20}) : std::nullopt;
    Node group = node("g" + std::to_string(g), "AXGroup", frame);
    Node row = node("row" + std::to_string(g), "AXGroup", AXRect{0, y, 1000, 20});
    std::vector<Node> buttons;
    for (int b = 0; b < 8; ++b) {
      buttons.push_back(node("b" + std::to_string(g) + "." + std::to_string(b), "AXButton", AXRect{10.0 * b, y, 8, 18}));
    }
    FakeAccessibility::setChildren(row, buttons);
    FakeAccessibility::setChildren(group, {row});
    groups.push_back(group);
  }
  FakeAccessibility::setChildren(w, groups);
  for (int workers : {1, 7}) {
    auto s = extractor(workers).captureSnapshot(AXSnapshotPreference::ui, {}, false);
    std::set<std::string> titles;
    for (const auto& e : s.elements) {
      if (e.selectable.title) titles.insert(*e.selectable.title);
    }
    int missing = 0;
    for (int g = 0; g < 50; ++g) {
      for (int b = 0; b < 8; ++b) missing += titles.count("b" + std::to_string(g) + "." + std::to_string(b)) == 0;
    }
    EXPECT_EQ(missing, 0) << workers << " workers";
  }
}

TEST_F(AccessibilitySnapshotTest, FastSnapshotEndsWithinTheDeadlinePlusOneCall) {
  gridWindow(20, 30, 15);
  // Calibration on a clock that stands still: how many requests the walk and the whole
  // snapshot take. The real run then lets the deadline fall in the middle of the description.
  FakeClock still;
  SteppingAccessibility counting(fake, still, Duration::zero());
  X(X::Environment{counting.ax, workspace, still, [] { return 8; }})
      .captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), true);
  size_t walkRequests = 0;
  for (const auto& r : fake.requests()) {
    if (r.kind == Kind::copyMultipleAttributeValues && r.attributes.size() == 7) break;
    walkRequests += r.kind != Kind::isProcessTrusted && r.kind != Kind::createApplication;
  }
  const size_t total = counting.starts.size();
  ASSERT_GT(total, walkRequests + 100);

  FakeClock clock;
  const auto step = std::chrono::microseconds(2500000 / ((walkRequests + total) / 2));
  SteppingAccessibility stepping(fake, clock, step);
  X x(X::Environment{stepping.ax, workspace, clock, [] { return 8; }});
  const SteadyTime start = clock.steadyNow();
  auto s = x.captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), true);
  ASSERT_LT(stepping.starts.size(), total);
  // Every request started before the deadline: the last one ends at most one call after it.
  EXPECT_LT(stepping.starts.back(), start + std::chrono::milliseconds(2500));
  EXPECT_GE(stepping.starts.back() + step, start + std::chrono::milliseconds(2500));
  ASSERT_TRUE(s.metadata);
  EXPECT_EQ(s.windowTitle, "Main");
  EXPECT_FALSE(s.elements.empty());
  ASSERT_TRUE(s.metadata->scrollSummary);
  EXPECT_TRUE(s.metadata->scrollSummary->truncated);
  // The elements kept were described whole: every one has its title and actions.
  for (const auto& e : s.elements) {
    EXPECT_TRUE(e.selectable.title.has_value());
    EXPECT_FALSE(e.selectable.actions.empty());
  }
}

TEST_F(AccessibilitySnapshotTest, PastDeadlineStopsTheWalkAndTheDescription) {
  Node w = window();
  FakeClock clock;
  const AXReadScope past{fake, clock, clock.steadyNow()};
  SnapshotTraversalSeenIndex v, e;
  auto out = X::runParallelTraversal(past, {{w, 1, false}}, 1, v, e, std::nullopt, std::nullopt,
                                     SnapshotTraversalConfig::forMode(true), true);
  EXPECT_TRUE(out.limitHit);
  EXPECT_EQ(out.results[0].processedNodes, 0);
  SnapshotProfiler profiler;
  auto described = X::describeElements(past, {{w, "AXWindow", AXSnapshotKind::ui, {0, 0, 5, 5}, true, false}},
                                       SnapshotTraversalConfig::forMode(true), profiler, true, 4);
  EXPECT_TRUE(described.elements.empty());
  EXPECT_TRUE(described.deadlineHit);
  EXPECT_TRUE(X::fetchChildren(past, w, "axwindow", SnapshotTraversalConfig::forMode(true), profiler, true).empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AccessibilitySnapshotTest, OffscreenContextDescribesOnlyWhatOverlapsTheWindow) {
  gridWindow(4, 2, 2);  // two groups inside, two below
  SnapshotCapturePolicy plain;
  plain.tagText = "tag";
  plain.tagValue = 0.5;
  auto all = extractor().captureSnapshot(AXSnapshotPreference::ui, plain, true);
  EXPECT_EQ(all.elements.size(), 13u);  // window, 4 groups, 8 buttons
  ASSERT_TRUE(all.metadata);
  EXPECT_EQ(all.metadata->tagText, "tag");
  EXPECT_EQ(all.metadata->tagValue, 0.5);
  EXPECT_FALSE(all.metadata->focusRect);
  EXPECT_FALSE(all.metadata->scrollSummary);

  auto inside = extractor().captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), true);
  EXPECT_EQ(inside.elements.size(), 7u);
  ASSERT_TRUE(inside.metadata && inside.metadata->scrollSummary);
  const auto& summary = *inside.metadata->scrollSummary;
  EXPECT_TRUE(summary.hasContentBelow);
  EXPECT_FALSE(summary.truncated);
  EXPECT_EQ(summary.candidateCount, 6);
  ASSERT_EQ(summary.hintsBelow.size(), 6u);
  EXPECT_EQ(summary.hintsBelow[0].type, "AXGroup");  // nearest first: the group starts its row
}

TEST_F(AccessibilitySnapshotTest, ContentRunningPastTheWindowsEdgeIsContentOutOfView) {
  // Toolkits that give no frame to rows scrolled out of view show them only through the list's
  // own frame, which runs past the window's edge. The window spans 0 .. 1000.
  struct Case {
    std::string name;
    AXRect list;
    std::optional<AXRect> rowBelow;  // a row with a frame wholly below the window
    bool summary, above, below;
    int64_t count;
  };
  const std::vector<Case> cases = {
      {"past the top", {0, -500, 1000, 1400}, std::nullopt, true, true, false, 1},
      {"past the bottom", {0, 100, 1000, 2000}, std::nullopt, true, false, true, 1},
      {"past both edges", {0, -500, 1000, 2000}, std::nullopt, true, true, true, 1},
      {"within 2 points of both edges", {0, -2, 1000, 1004}, std::nullopt, false, false, false, 0},
      {"wholly inside", {0, 100, 1000, 800}, std::nullopt, false, false, false, 0},
      {"past the top, a row below", {0, -500, 1000, 1400}, AXRect{0, 1100, 1000, 20}, true, true, true, 2},
  };
  for (const auto& c : cases) {
    Node w = window();
    Node list = node("list " + c.name, "AXList", c.list);
    std::vector<Node> rows = {node("row", "AXRow", AXRect{0, 200, 1000, 20})};
    if (c.rowBelow) rows.push_back(node("row below", "AXRow", *c.rowBelow));
    FakeAccessibility::setChildren(list, rows);
    FakeAccessibility::setChildren(w, {list});

    auto s = extractor().captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), true);
    ASSERT_TRUE(s.metadata) << c.name;
    const auto& summary = s.metadata->scrollSummary;
    EXPECT_EQ(summary.has_value(), c.summary) << c.name;
    if (!summary) continue;
    EXPECT_EQ(summary->hasContentAbove, c.above) << c.name;
    EXPECT_EQ(summary->hasContentBelow, c.below) << c.name;
    EXPECT_EQ(summary->viewport, (AXRect{0, 0, 1000, 1000})) << c.name;
    // The elements that told of the content out of view are the ones the summary counts.
    EXPECT_EQ(summary->candidateCount, c.count) << c.name;
    int64_t counted = 0;
    for (const auto& [role, n] : summary->roleCounts) counted += n;
    EXPECT_EQ(counted, c.count) << c.name;
    EXPECT_FALSE(summary->truncated) << c.name;
  }
}

TEST_F(AccessibilitySnapshotTest, DuplicateDescriptionsYieldOneElement) {
  Node w = window();
  Node a = node("same", "AXButton", AXRect{10, 10, 20, 20});
  Node b = node("same", "AXButton", AXRect{10, 10, 20, 20});
  FakeAccessibility::setChildren(w, {a, b});
  auto s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  ASSERT_EQ(s.elements.size(), 2u);  // the window and one button
  EXPECT_EQ(s.elements[1].element, AXElementRef(a));
}

TEST_F(AccessibilitySnapshotTest, NonFiniteFramesCountAsUnreadable) {
  Node w = window();
  Node bad = node("bad", "AXButton", std::nullopt);
  bad->attributes["AXPosition"] = AXValue(platform::AXPoint{std::numeric_limits<double>::quiet_NaN(), 0});
  bad->attributes["AXSize"] = AXValue(platform::AXSize{10, 10});
  FakeAccessibility::setChildren(w, {bad});
  SnapshotProfiler profiler;
  auto eval = X::evaluateNode(AXReadScope{fake}, bad, false, AXRect{0, 0, 100, 100}, std::nullopt, profiler);
  EXPECT_FALSE(eval.candidate);
  EXPECT_TRUE(eval.expandChildren);
  auto s = extractor().captureSnapshot(AXSnapshotPreference::ui, {}, true);
  EXPECT_EQ(s.elements.size(), 1u);
}

TEST_F(AccessibilitySnapshotTest, StopAbandonsTheSnapshotWithinOneReadPerWorker) {
  gridWindow(40, 20);
  for (int workers : {1, 7}) {
    std::stop_source stop;
    std::atomic<int> evaluated{0}, afterStop{0};
    testing::ObservedAccessibility recording(fake, [&](const std::vector<std::string>* batch) {
      if (!batch || *batch != X::nodeBatchAttributeNames()) return;
      if (stop.stop_requested()) ++afterStop;
      if (++evaluated == 100) stop.request_stop();
    });
    X x(X::Environment{recording, workspace, Clock::system(), [workers] { return workers; }});
    auto s = x.captureSnapshot(AXSnapshotPreference::ui, scrollPolicy(), false, stop.get_token());
    EXPECT_TRUE(s.elements.empty()) << workers << " workers";
    EXPECT_FALSE(s.metadata.has_value());
    // Reads already past their check may finish; no worker starts another.
    EXPECT_LE(afterStop.load(), workers) << workers << " workers";
  }
}

}  // namespace
}  // namespace kestrune
