// Stable ids, signatures, orderings, the profiler and the scroll summary: the pure parts of the
// accessibility snapshot.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "observation/accessibility_tree_extractor.h"

namespace kestrune {
namespace {

using X = AccessibilityTreeExtractor;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds an id from role, title, frame and actions, with the other three optional inputs unset and
// the subrole optional.
std::string id(const std::string& role, std::optional<std::string> title, std::optional<AXRect> frame,
               std::vector<std::string> actions, std::optional<std::string> subrole = std::nullopt) {
  return X::stableElementID(role, subrole, title, std::nullopt, std::nullopt, std::nullopt, frame, actions);
}

TEST(ElementIDsTest, HashCheckValuesAndIdForm) {
  // Hashing the empty input returns the hash's starting value unchanged, since no byte is mixed
  // in.
  EXPECT_EQ(X::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(X::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(X::fnv1a64("foobar"), 0x85944171f73967e8ULL);
  const std::string e = id("AXButton", "OK", AXRect{1, 2, 3, 4}, {"AXPress"});
  // An id is 19 characters: a three-character prefix and 16 lowercase hex digits, the width of a
  // 64-bit hash.
  ASSERT_EQ(e.size(), 19u);
  for (char c : e.substr(3)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << e;
}

TEST(ElementIDsTest, CaseWhitespaceAndActionOrderDoNotChangeTheId) {
  const AXRect f{10, 20, 30, 40};
  const std::string base = id("AXButton", "Save File", f, {"AXPress", "AXShowMenu"});
  // Role, title and actions are compared after case folding and trimming, actions regardless of
  // order, and the frame after rounding: 10.4 rounds to 10 and 19.6 to 20.
  EXPECT_EQ(id(" axbutton\n", "  SAVE FILE\t", AXRect{10.4, 19.6, 30, 40}, {"AXShowMenu", "axpress"}), base);
  // Empty, blank and "-" actions are ignored.
  EXPECT_EQ(id("AXButton", "Save File", f, {"AXPress", "", "  ", "-", "AXShowMenu"}), base);
  // A subrole of "-" is the same as no subrole, and an empty title is the same as none.
  EXPECT_EQ(id("AXButton", "x", f, {}, "-"), id("AXButton", "x", f, {}, std::nullopt));
  EXPECT_EQ(id("AXButton", "", f, {}), id("AXButton", std::nullopt, f, {}));
  // Anything that shows differently gives a different id.
  for (const std::string& other : {id("AXLink", "Save File", f, {"AXPress", "AXShowMenu"}),
                                   id("AXButton", "Save Files", f, {"AXPress", "AXShowMenu"}),
                                   id("AXButton", "Save File", AXRect{11, 20, 30, 40}, {"AXPress", "AXShowMenu"}),
                                   id("AXButton", "Save File", f, {"AXPress"}),
                                   id("AXButton", "Save File", std::nullopt, {"AXPress", "AXShowMenu"})}) {
    EXPECT_NE(other, base);
  }
  EXPECT_EQ(X::signatureComponent(std::string("İ")), "i\u0307");  // full case mapping
}

TEST(ElementIDsTest, FrameTextRoundsHalvesAwayFromZeroAndRefusesNonFiniteFrames) {
  // Halves round away from zero, so 10.5 gives 11, -0.5 gives -1 and 20.5 gives 21, while 100.49
  // gives 100.
  EXPECT_EQ(X::frameSignatureText(AXRect{10.5, -0.5, 100.49, 20.5}), "11,-1,100,21");
  // Adding 0.5 and flooring would give 1 for the largest double below 0.5, because in double
  // precision that sum rounds to 1.0; the expected text is 0.
  EXPECT_EQ(X::frameSignatureText(AXRect{0.49999999999999994, -0.49999999999999994, 2.5, -2.5}), "0,0,3,-3");
  EXPECT_EQ(X::frameSignatureText(std::nullopt), "-");
  // NaN, both infinities and 1e300, which is too large for a 64-bit integer, all print "-", and an
  // id built from such a frame equals one built with no frame.
  for (double bad : {kNaN, kInf, -kInf, 1e300}) {
    EXPECT_EQ(X::frameSignatureText(AXRect{0, 0, bad, 1}), "-");
    EXPECT_EQ(id("AXButton", "t", AXRect{bad, 0, 1, 1}, {}), id("AXButton", "t", std::nullopt, {}));
  }
}

// Sets only role, frame, visibility and id; the overlaps argument becomes the visible flag.
X::ResolvedSelectableElement element(std::string role, std::optional<AXRect> frame, bool overlaps = true,
                                     std::string elementID = "ax-0") {
  X::ResolvedSelectableElement e;
  e.selectable.role = std::move(role);
  e.selectable.frame = frame;
  e.selectable.visible = overlaps;
  e.selectable.elementID = std::move(elementID);
  return e;
}

TEST(SnapshotOrderingTest, ReadingOrderByRoundedRowThenColumnThenFlagsRoleAndId) {
  std::vector<X::ResolvedSelectableElement> list = {
      element("AXButton", AXRect{50, 10.6, 5, 5}),             // row 11
      element("AXButton", AXRect{5, 10.4, 5, 5}),              // row 10, right
      element("AXButton", AXRect{0, 10.5, 5, 5}),              // row 11 (10.5 rounds up), left
      element("AXLink", AXRect{0, 9.6, 5, 5}, true, "ax-2"),   // row 10, left: same point as the next
      element("AXLink", AXRect{0, 10.0, 5, 5}, false, "ax-1"),
      element("AXButton", AXRect{0, 10.0, 5, 5}, true, "ax-3"),
      element("AXButton", AXRect{0, 10.0, 5, 5}, true, "ax-1"),
      element("AXCell", std::nullopt),                         // no frame: (-1, -1) comes first
      element("AXCell", AXRect{kNaN, 3, 1, 1}),                // a frame that cannot be placed counts as none
  };
  // The sort orders by row (y rounded, so 10.5 gives 11 and 9.6 gives 10) and then by column; at
  // the same point, buttons come before links, lower ids first, and a visible link (ax-2) before a
  // hidden one (ax-1). Elements whose frame is absent or can't be placed come first.
  X::sortSelectableElements(list);
  std::vector<std::string> order;
  for (const auto& e : list) {
    order.push_back(e.selectable.role + "@" + (e.selectable.frame ? X::frameSignatureText(e.selectable.frame) : "-") +
                    "/" + e.selectable.elementID + (e.selectable.visible ? "" : "!"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"AXCell@-/ax-0", "AXCell@-/ax-0", "AXButton@0,10,5,5/ax-1",
                                             "AXButton@0,10,5,5/ax-3", "AXLink@0,10,5,5/ax-2",
                                             "AXLink@0,10,5,5/ax-1!", "AXButton@5,10,5,5/ax-0",
                                             "AXButton@0,11,5,5/ax-0", "AXButton@50,11,5,5/ax-0"}));
}

TEST(SnapshotOrderingTest, SlowFetchesKeepTheEightSlowestStably) {
  SnapshotTraversalWorkerResult r;
  // Durations cycle through 0, 1 and 2 with depth i, and only the eight slowest are kept: the four
  // 2 s fetches, then the four 1 s fetches, each group in insertion order.
  for (int i = 0; i < 12; ++i) r.addSlowFetch({static_cast<double>(i % 3), i, "r" + std::to_string(i), 0, false, false});
  ASSERT_EQ(r.slowFetches.size(), 8u);
  std::vector<int64_t> depths;
  for (const auto& f : r.slowFetches) depths.push_back(f.depth);
  EXPECT_EQ(depths, (std::vector<int64_t>{2, 5, 8, 11, 1, 4, 7, 10}));
}

TEST(SnapshotProfilerTest, RecordAndMerge) {
  SnapshotProfiler p;
  p.record("x", 0.25);
  p.record("x", 0.5);
  // A metric is count, total seconds and max seconds, so records of 0.25 and 0.5 give 2, 0.75 and
  // 0.5.
  EXPECT_EQ(p.metrics["x"], (SnapshotProfiler::Metric{2, 0.75, 0.5}));
  SnapshotProfiler other;
  other.metrics["x"] = {1, 1.0, 0.4};
  other.metrics["y"] = {1, -1.0, -1.0};
  p.merge(other);
  // Merging adds counts and totals and keeps the larger max, here 0.5 over 0.4.
  EXPECT_EQ(p.metrics["x"], (SnapshotProfiler::Metric{3, 1.75, 0.5}));
  EXPECT_EQ(p.metrics["y"], (SnapshotProfiler::Metric{1, -1.0, 0.0}));  // a negative max becomes 0
  const auto before = p.metrics;
  p.merge(SnapshotProfiler{});
  // Merging an empty profiler changes nothing.
  EXPECT_EQ(p.metrics, before);
  SnapshotProfiler q;
  q.record("n", -2);
  q.record("n", kNaN);
  // Negative and NaN durations never raise the max above 0.
  EXPECT_EQ(q.metrics["n"].maxSeconds, 0.0);
}

TEST(SnapshotRecordsTest, RawValuesAndHintCoding) {
  EXPECT_EQ(dumpModeFromRawValue("full"), DumpMode::full);
  // Raw values must match exactly, so a capital letter or a trailing space gives no value.
  EXPECT_EQ(dumpModeFromRawValue("Fast"), std::nullopt);
  EXPECT_EQ(dumpModeFromRawValue("full "), std::nullopt);
  EXPECT_EQ(childProfileFromRawValue("extended"), ChildProfile::extended);
  const X::ScrollHintItem hint{"AXButton", "Next"};
  EXPECT_EQ(X::ScrollHintItem::fromJSON(hint.toJSON()), hint);
  // Decoding throws when the label is missing or is not a string.
  EXPECT_THROW(X::ScrollHintItem::fromJSON(json::Value{{"type", "AXButton"}}), AXDecodingError);
  EXPECT_THROW(X::ScrollHintItem::fromJSON(json::Value{{"type", "AXButton"}, {"label", 3}}), AXDecodingError);
}

TEST(SelectableElementSignatureTest, FourteenPartsUnchangedTexts) {
  AXSelectableElement e;
  e.elementID = "ax-1";
  e.role = "AXButton";
  e.visible = false;
  // Fourteen "|"-separated parts: absent values print "-", visibility prints 0 or 1, no actions
  // print as empty, and the second part here is "ui".
  EXPECT_EQ(X::selectableElementSignature(e), "ax-1|ui|AXButton|-|-|-|-|-|-|-|0|0||-");
  e.title = " Mixed Case ";
  e.value = "";
  e.actions = {"B", "A"};
  e.frame = AXRect{10.5, -0.5, 100.49, 20.5};
  e.visible = true;
  // The title keeps its case and spaces, unlike in ids; the empty value prints as empty, not "-";
  // actions keep their given order; and the frame rounds as in frameSignatureText.
  EXPECT_EQ(X::selectableElementSignature(e), "ax-1|ui|AXButton|-|-| Mixed Case |-|-|-||1|0|B,A|11,-1,100,21");
}

SnapshotEnrichmentCandidate candidate(std::string role, AXRect frame) {
  // Every other field is fixed, so only the role and the frame vary between candidates.
  return {nullptr, std::move(role), AXSnapshotKind::ui, frame, false, true};
}

TEST(ScrollSummaryTest, NearestOffscreenCandidatesWithoutRepeats) {
  const AXRect window{0, 100, 500, 400};  // 100 .. 500
  const std::vector<SnapshotEnrichmentCandidate> list = {
      candidate("AXButton", {0, 40, 50, 20}),    // above, bottom 60
      candidate("AXButton", {0, 80, 50, 20}),    // above, bottom 100 = window top: wholly above
      candidate("AXButton", {0, 80.2, 50, 10}),  // same rounded origin and role: dropped
      candidate("AXButton", {0, 81, 50, 20}),    // bottom 101: not above
      candidate("AXLink", {0, 600, 50, 20}),     // below
      candidate("AXLink", {0, 500, 50, 20}),     // top = window bottom: wholly below
  };
  std::vector<std::string> got;
  // Candidates wholly above the window come nearest first (bottom 100, then 60), then those wholly
  // below, nearest first (top 500, then 600); a repeat of the same rounded origin and role is
  // dropped, and a candidate reaching into the window by even 1 is left out.
  for (const auto& c : X::offscreenEnrichmentCandidates(list, window)) {
    got.push_back(c.role + "@" + X::frameSignatureText(c.frame));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"AXButton@0,80,50,20", "AXButton@0,40,50,20", "AXLink@0,500,50,20",
                                           "AXLink@0,600,50,20"}));
  // No window means no offscreen candidates.
  EXPECT_TRUE(X::offscreenEnrichmentCandidates(list, std::nullopt).empty());
}

TEST(ScrollSummaryTest, SummaryCountsRolesAndLabelsHints) {
  const AXRect window{0, 100, 500, 400};
  const std::vector<SnapshotEnrichmentCandidate> list = {candidate("AXButton", {0, 600, 50, 20}),
                                                         candidate("AXButton", {0, 200, 50, 20}),
                                                         candidate("AXRow", {0, 700, 50, 20})};
  auto hintElement = [](std::optional<std::string> title, std::optional<std::string> label, AXRect frame) {
    AXSelectableElement e;
    e.role = "AXButton";
    e.title = std::move(title);
    e.descriptionText = std::move(label);
    e.frame = frame;
    return e;
  };
  const std::vector<AXSelectableElement> hints = {
      hintElement(std::string(100, 'x'), std::nullopt, {0, 600, 50, 20}),
      hintElement(" \n ", "Described", {0, 650, 50, 20}),
      hintElement("Two\r\nWords", std::nullopt, {0, 0, 50, 20}),
      hintElement(std::nullopt, std::nullopt, {0, 700, 50, 20}),
      hintElement("Inside", std::nullopt, {0, 200, 50, 20}),
  };
  // Role counts and the candidate count cover all three candidates, including the one inside the
  // window, while the above and below flags come only from those outside it.
  auto s = X::buildScrollSummary(window, list, hints, true);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->hasContentAbove);
  EXPECT_TRUE(s->hasContentBelow);
  EXPECT_EQ(s->viewport, window);
  EXPECT_EQ(s->candidateCount, 3);
  EXPECT_TRUE(s->truncated);
  EXPECT_EQ(s->roleCounts, (std::map<std::string, int64_t>{{"AXButton", 2}, {"AXRow", 1}}));
  ASSERT_EQ(s->hintsAbove.size(), 1u);
  // A label is the title, or the description when the title is blank; CR and LF each become a
  // space, so "Two\r\nWords" has two spaces; labels are cut at 80 characters; the hint inside the
  // window is left out, and the untitled one still gets a nine-character label.
  EXPECT_EQ(s->hintsAbove[0].label, "Two  Words");
  ASSERT_EQ(s->hintsBelow.size(), 3u);
  EXPECT_EQ(s->hintsBelow[0].label, std::string(80, 'x'));
  EXPECT_EQ(s->hintsBelow[1].label, "Described");
  EXPECT_EQ(s->hintsBelow[2].label.size(), 9u);

  // No window, or no candidate outside it, gives no summary.
  EXPECT_FALSE(X::buildScrollSummary(std::nullopt, list, hints, false));
  EXPECT_FALSE(X::buildScrollSummary(window, {candidate("AXButton", {0, 200, 50, 20})}, hints, false));
}

TEST(FocusRectTest, RelativeRectangleMappedAndClipped) {
  // The focus rect is relative to the window: 0.5, 0.5, 1, 1 on a 200 by 100 window maps to 100,
  // 50, 200, 100 and is clipped to 100, 50, 100, 50.
  EXPECT_EQ(X::resolveFocusRect(AXRect{0.5, 0.5, 1, 1}, AXRect{0, 0, 200, 100}), (AXRect{100, 50, 100, 50}));
  EXPECT_EQ(X::resolveFocusRect(std::nullopt, AXRect{0, 0, 200, 100}), std::nullopt);
  // A window one unit wide yields no focus rect here.
  EXPECT_EQ(X::resolveFocusRect(AXRect{0, 0, 1, 1}, AXRect{0, 0, 1, 100}), std::nullopt);
  EXPECT_EQ(X::resolveFocusRect(AXRect{1, 0, 0.5, 1}, AXRect{0, 0, 200, 100}), std::nullopt);  // beside it
}

TEST(GeometryTest, OverlapAndVerticalOffscreenEdges) {
  const AXRect window{100, 100, 200, 200};
  EXPECT_FALSE(X::frameOverlaps(window, AXRect{50, 150, 50, 10}));  // touches the left edge
  // With no window, every frame counts as overlapping, even an empty one.
  EXPECT_TRUE(X::frameOverlaps(std::nullopt, AXRect{0, 0, 0, 0}));
  // Both frames lie below the window (y 400, past its bottom at 300), and only their horizontal
  // overlap with the window differs: 1 is not enough, 1.5 is.
  EXPECT_FALSE(X::isVerticallyOffscreen(window, AXRect{299, 400, 10, 10}));  // overlap 1.0
  EXPECT_TRUE(X::isVerticallyOffscreen(window, AXRect{298.5, 400, 10, 10}));  // overlap 1.5
  // With no window, no frame is ever vertically offscreen.
  EXPECT_FALSE(X::isVerticallyOffscreen(std::nullopt, AXRect{0, 400, 10, 10}));
}

}  // namespace
}  // namespace kestrune
