// The scroll context of a real window on the way to the decision request: the GTK input
// fixture, whose list holds 300 rows in a viewport of 360 px, is frontmost with a row of its list
// selected; after a step the session keeps the scroll context that the
// accessibility snapshot gives, and the next decision request carries it, pretty-printed with
// its members sorted, saying that the list goes on below.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/gateway.h"
#include "foundation/clock.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/ax_scroll_context_builder.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_workspace.h"
#include "foundation/numbers.h"
#include "support/decision_loop_fakes.h"
#include "support/fixture_app.h"
#include "support/unhurried_clock.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::DecisionLoopFixture;
using testing::ScriptedDecision;

constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

TEST(ScrollContextDesktopTest, ALongListReachesTheNextDecisionRequest) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  if (testing::inputGtkFixturePath().empty()) GTEST_SKIP() << "GTK input fixture not built";

  auto ax = platform::createAtspiAccessibility(platform::createX11Display());
  auto workspace = platform::createX11Workspace();
  ASSERT_TRUE(ax->isProcessTrusted()) << "no accessibility bus";
  testing::FixtureApp fixture({testing::inputGtkFixturePath()});
  ASSERT_TRUE(fixture.started());
  const auto boxes = fixture.waitUntilReady(std::chrono::duration_cast<std::chrono::milliseconds>(kWindowLimit));
  ASSERT_TRUE(boxes && boxes->count("list"));
  // Two clicks on a row near the top of the list: the window comes forward and the row is
  // selected, as a user leaves it.
  const auto& list = boxes->at("list");
  const std::string click = "xdotool mousemove " + numbers::integerText(static_cast<long long>(list.centreX())) + " " +
                            numbers::integerText(static_cast<long long>(list.y + 30)) + " click 1";
  ASSERT_TRUE(testing::runCommand(click));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(testing::runCommand(click));
  std::this_thread::sleep_for(300ms);

  testing::UnhurriedClock snapshotClock;
  AccessibilityTreeExtractor extractor(AccessibilityTreeExtractor::Environment{*ax, *workspace, snapshotClock, {}});
  const ScrollContextEnvironment environment{
      *ax, *workspace,
      [&](const std::string&, AXSnapshotPreference preference, std::stop_token stop) {
        return AXScrollContextBuilder::takeFastScrollSnapshot(extractor, preference, stop);
      },
      [](std::string_view) {}};

  // The run's step: as the session does after every step, the scroll context of the frontmost
  // window is taken and kept.
  DecisionLoopFixture f;
  f.batches.setAnswer([&](RunContext& run, const ActionStep& step, const ObservationCapture& c,
                          const AppExecutionLockState& l, const ActiveTargetState& t, int64_t i) {
    f.setScrollText(AXScrollContextBuilder::computeScrollContext(environment, ScrollContextTarget{"", std::nullopt}));
    f.session.recordStepScreenshots([] { return Observation{}; }, {}, run.stopToken());
    return testing::defaultBatchResult(step, c, l, t, i);
  });
  f.decisions.push(ScriptedDecision::answer(testing::decisionOf("pressShortcut", {{"keys", "down"}})));
  f.decisions.push(ScriptedDecision::answer(testing::finalNote()));
  ASSERT_TRUE(f.runToEnd("look at the list"));

  const auto requests = f.decisions.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[1].scrollContext.has_value()) << "the scroll context did not qualify";
  const std::string& text = *requests[1].scrollContext;
  const auto payload = AXScrollContextBuilder::parsePayload(text);
  ASSERT_TRUE(payload) << text;
  EXPECT_TRUE(payload->available);
  EXPECT_TRUE(payload->canScrollDown) << text;
  // GTK gives no frame to the rows out of view: the list running past the window's edge says
  // there is more, and it is counted among what the model is told was seen.
  EXPECT_GT(payload->count, 0) << text;

  // Pretty-printed: one member a line, sorted by name.
  std::vector<std::string> names;
  std::size_t at = text.find("{\n");
  ASSERT_NE(at, std::string::npos) << text;
  while ((at = text.find("\n  \"", at)) != std::string::npos) {
    at += 4;
    names.push_back(text.substr(at, text.find('"', at) - at));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app", "available", "candidateCount", "down", "truncated", "up"})) << text;
  EXPECT_NE(text.find("\"down\" : true"), std::string::npos) << text;

  // What the model is given of it.
  const auto rendered = BackendGateway::scrollContextText(requests[1].scrollContext);
  ASSERT_TRUE(rendered);
  EXPECT_NE(rendered->find("down:true"), std::string::npos) << *rendered;
}

}  // namespace
}  // namespace kestrune
