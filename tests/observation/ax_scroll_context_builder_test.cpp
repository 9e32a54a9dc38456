/*
 * Tests the scroll-context builder end to end: the early outcomes of computeScrollContext, the
 * success payload it encodes, how parsePayload reads a "header=JSON" text back, and how
 * buildContextText renders it. The ComputeScrollContext fixture joins a fake trust, a fake
 * workspace, a snapshot callback that records each request and returns the fixture's facts, and a
 * trace sink that records lines. Each test calls compute() and then checks the returned text
 * together with those records. The free tests drive the pure functions directly: round trips,
 * parse defaults, pass-through of text that does not parse, and count formatting.
 */
#include "observation/ax_scroll_context_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "foundation/json.h"
#include "observation/scroll_context_texts.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"

namespace kestrune {
namespace {

namespace sc = scroll_context;
using namespace AXScrollContextBuilder;

// Wraps the flags in a Summary, so the facts always carry scroll data; the default count is 12 and
// not truncated.
ScrollSnapshotFacts factsFor(std::string appName, bool up, bool down, int64_t count = 12, bool truncated = false) {
  return ScrollSnapshotFacts{std::move(appName), ScrollSnapshotFacts::Summary{up, down, count, truncated}};
}

class ComputeScrollContext : public ::testing::Test {
 protected:
  // Every test starts with a frontmost app whose bundle identifier matches the default target of
  // compute().
  ComputeScrollContext() {
    setFrontmost(platform::RunningApplication{.pid = 41, .localizedName = "Files", .bundleIdentifier = "org.files"});
  }

  void setFrontmost(std::optional<platform::RunningApplication> app) {
    // The pid and the application are set from the same optional, so clearing the frontmost app
    // clears both.
    workspace.setFrontmostPid(app ? std::optional(app->pid) : std::nullopt);
    workspace.setFrontmostApplication(std::move(app));
  }

  std::string compute(std::optional<ScrollContextTarget> target = ScrollContextTarget{"org.files", "Files"}) {
    return computeScrollContext(environment, target);
  }

  platform::FakeAccessibilityTrust trust{true};
  platform::FakeWorkspace workspace;
  // Down-only facts by default; a test that resets this makes the callback return facts with no
  // summary.
  std::optional<ScrollSnapshotFacts> facts = factsFor("Files", false, true);
  std::vector<std::pair<std::string, AXSnapshotPreference>> snapshots;
  std::vector<std::string> traces;
  // Declared after the members its lambdas use, so those members are already built when the
  // callbacks are bound.
  ScrollContextEnvironment environment{
      trust, workspace,
      [this](const std::string& id, AXSnapshotPreference preference, std::stop_token) {
        snapshots.emplace_back(id, preference);
        // The ScrollSnapshotFacts returned when facts is empty has no summary, which leads to the
        // no-scroll-facts outcome.
        return facts.value_or(ScrollSnapshotFacts{"Files", std::nullopt});
      },
      [this](std::string_view line) { traces.emplace_back(line); }};
};

// Each step clears only the check that failed before, so the returned text shows which check runs
// first.
TEST_F(ComputeScrollContext, OutcomesInCheckOrder) {
  trust.setTrusted(false);
  EXPECT_EQ(compute(std::nullopt), sc::kNotTrustedText);  // trust is tested before the target
  trust.setTrusted(true);
  EXPECT_EQ(compute(std::nullopt), sc::kNoTargetText);    // although a frontmost application exists
  setFrontmost(std::nullopt);
  EXPECT_EQ(compute(), sc::kNoFrontmostIdentityText);
  // None of the early outcomes requests a snapshot or writes a trace.
  EXPECT_TRUE(snapshots.empty());
  EXPECT_TRUE(traces.empty());
}

TEST_F(ComputeScrollContext, SuccessTextHasHeaderAndSortedMembers) {
  facts = factsFor("Files \"main\"", true, false, 7, true);
  // An empty bundle identifier still counts as a present target; the trace shows the bundle
  // identifier of the frontmost app.
  std::string text = compute(ScrollContextTarget{"", std::nullopt});  // any present target will do
  // rfind with position 0 matches only at the start, so this asserts that the header is a prefix.
  ASSERT_EQ(text.rfind(sc::kPayloadHeader, 0), 0u) << text;
  auto object = json::parse(std::string_view(text).substr(sc::kPayloadHeader.size()));
  ASSERT_TRUE(object && object->is_object());
  EXPECT_EQ(*object, (json::Value{{"app", "Files \"main\""},
                                  {"available", true},
                                  {"up", true},
                                  {"down", false},
                                  {"candidateCount", 7},
                                  {"truncated", true}}));
  // Pretty-printed, members sorted by name.
  EXPECT_EQ(text,
            "SCROLLCTX={\n"
            "  \"app\" : \"Files \\\"main\\\"\",\n"
            "  \"available\" : true,\n"
            "  \"candidateCount\" : 7,\n"
            "  \"down\" : false,\n"
            "  \"truncated\" : true,\n"
            "  \"up\" : true\n"
            "}");

  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].second, AXSnapshotPreference::ui);
  // The snapshot id is the prefix followed by exactly 8 more characters.
  EXPECT_EQ(snapshots[0].first.size(), sc::kSnapshotIDPrefix.size() + 8);
  EXPECT_EQ(snapshots[0].first.rfind(sc::kSnapshotIDPrefix, 0), 0u);
  EXPECT_EQ(traces, std::vector<std::string>{"SCROLL_TRACE usingFrontmost front=org.files"});
}

TEST_F(ComputeScrollContext, NameBearingOutcomesEscapeTheFrontmostName) {
  facts.reset();  // the snapshot has no scroll summary
  struct Case {
    std::optional<std::string> localizedName;
    std::string expectedBody;
  };
  const Case cases[] = {
      {std::nullopt, "Unknown"},
      {R"(a\"b)", R"(a\\\"b)"},  // backslashes doubled before quotes are escaped
      {"tab\there\nnew", R"(tab\there\nnew)"},
      {std::string("bell\x07", 5), R"(bell\u0007)"},
  };
  for (const auto& c : cases) {
    setFrontmost(platform::RunningApplication{.pid = 41, .localizedName = c.localizedName, .bundleIdentifier = "org.files"});
    std::string text = compute();
    // The opening, the escaped name and the closing make up one JSON object, which the next line
    // parses.
    EXPECT_EQ(text, std::string(sc::kNamedOutcomeOpening) + c.expectedBody + std::string(sc::kNoScrollFactsClosing));
    auto object = json::parse(text);
    ASSERT_TRUE(object) << text;  // a control character cannot break the object
    // Parsing undoes the escaping, so the raw name comes back; a missing name becomes "Unknown".
    EXPECT_EQ((*object)["targetAppName"], c.localizedName.value_or("Unknown"));
  }
}

// When encoding fails, the text uses the fallback name passed in ("Viewer") and not the name in
// the facts.
TEST(ScrollContextEncoding, UnwritableNameGivesEncodingFailedText) {
  // A name that is not UTF-8 cannot be written by the JSON writer.
  std::string text = encodePayloadJSON(factsFor("bad\xff", true, true), "Viewer");
  EXPECT_EQ(text, std::string(sc::kNamedOutcomeOpening) + "Viewer" + std::string(sc::kEncodingFailedClosing));
}

TEST(ScrollContextText, RoundTripsThroughTheParserAndTheRenderer) {
  struct Case {
    bool up, down;
    std::string_view sentence;
  };
  const Case flags[] = {{true, true, sc::kSentenceUpAndDown},
                        {true, false, sc::kSentenceUpOnly},
                        {false, true, sc::kSentenceDownOnly},
                        {false, false, sc::kSentenceNeither}};
  // The quote, the backslash and the equals signs test escaping and check that an "=" inside the
  // app name does not split the payload.
  for (const std::string name : {"Files", R"(Say "hi")", R"(C:\dir)", "a=b==c"}) {
    for (const auto& f : flags) {
      // Truncated follows up, so "40+" appears exactly when up is true; the "unused" fallback
      // never shows because encoding succeeds.
      std::string stored = encodePayloadJSON(factsFor(name, f.up, f.down, 40, f.up), "unused");
      auto payload = parsePayload(stored);
      ASSERT_TRUE(payload) << stored;
      EXPECT_EQ(*payload, (ScrollPayload{name, true, f.up, f.down, 40, f.up}));
      // The rendering is the sentence for the flag pair, then one line of " | "-separated fields.
      std::string expected = std::string(f.sentence) + "\nApp:" + name + " | up:" + (f.up ? "true" : "false") +
                             " | down:" + (f.down ? "true" : "false") + " | elements seen: " + (f.up ? "40+" : "40");
      EXPECT_EQ(buildContextText(stored), expected);
    }
  }
}

TEST(ScrollContextText, ParsePayloadCases) {
  // The values a member takes when it is absent or has the wrong type.
  const ScrollPayload defaults{"Unknown", false, false, false, 0, false};
  struct Case {
    std::string text;
    std::optional<ScrollPayload> expected;
  };
  // Numbers are read as booleans (1 gives true, 0 gives false), and 3.0 is read as the count 3; a
  // count of 3.5, or 1e300 (outside int64), keeps the default of 0.
  const Case cases[] = {
      {"", std::nullopt},
      {"no separator", std::nullopt},
      {"SCROLLCTX=", std::nullopt},
      {"===", std::nullopt},
      {"=SCROLLCTX", std::nullopt},
      {"SCROLLCTX=[1,2]", std::nullopt},
      {"SCROLLCTX=\"fragment\"", std::nullopt},
      {"SCROLLCTX={not json", std::nullopt},
      {"SCROLLCTX=={\"up\":true}", std::nullopt},  // only the first "=" splits
      {"SCROLLCTX={}", defaults},
      {"SCROLLCTX={\"other\":1}", defaults},
      {"==SCROLLCTX={\"up\":true}", ScrollPayload{"Unknown", false, true, false, 0, false}},
      {"X={\"app\":\"a=b\",\"available\":1,\"up\":0,\"down\":1,\"candidateCount\":3.0,\"truncated\":true}",
       ScrollPayload{"a=b", true, false, true, 3, true}},
      // Mistyped members keep their defaults.
      {"X={\"app\":5,\"available\":\"true\",\"up\":2,\"down\":null,\"candidateCount\":3.5,\"truncated\":[]}", defaults},
      {"X={\"candidateCount\":-4}", ScrollPayload{"Unknown", false, false, false, -4, false}},
      {"X={\"candidateCount\":1e300}", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePayload(c.text), c.expected) << c.text;
}

// Fixed outcome texts and text that does not parse come back unchanged rather than rendered.
TEST(ScrollContextText, UnparsableTextsPassUnchanged) {
  for (std::string_view text : {sc::kNotTrustedText, sc::kNoTargetText, sc::kNoFrontmostIdentityText,
                                sc::kNoFrontmostApplicationText, std::string_view("x=[1]"), std::string_view("")}) {
    EXPECT_EQ(buildContextText(text), std::string(text));
  }
  // The named outcome is JSON without a header, so it also passes through unchanged, even with an
  // "=" in the name.
  std::string named = namedOutcomeText("a=b", sc::kNoScrollFactsClosing);
  EXPECT_EQ(buildContextText(named), named);
}

TEST(ScrollContextText, AvailabilityDoesNotChangeTheRendering) {
  // The rendered text has no field for "available", so false and true give the same output.
  EXPECT_EQ(buildContextText("H={\"available\":false,\"up\":true}"), buildContextText("H={\"available\":true,\"up\":true}"));
}

TEST(ScrollContextText, CountText) {
  // A "+" is added whenever more is true, whatever the count: 0 gives "0+" and -3 gives "-3+".
  const std::tuple<int64_t, bool, std::string> cases[] = {
      {12, false, "12"}, {12, true, "12+"}, {0, true, "0+"}, {-3, true, "-3+"}, {-3, false, "-3"}};
  for (const auto& [count, more, expected] : cases) EXPECT_EQ(countText(count, more), expected);
}

}  // namespace
}  // namespace kestrune
