/*
 * Covers the pointer-location fallback: when a click or drag step asks a backend route to locate
 * its target, how a located point is written back into the step, and how the click location stage
 * runs against StepRunFixture's scripted routes. A table drives the ask-case predicates, the
 * qualification checks and stepConfidence. A locale-parameterised test pins the written numbers to
 * a 0–1000 grid with three decimals. LocationStageTest calls runClickLocationStage with a context
 * built from the fixture, then checks the rewritten instruction, the carried confidence, the
 * shared failure counter, the refusal receipt and the diagnostics.
 */
#include "orchestrator/pointer_fallbacks.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "foundation/parameter_keys.h"
#include "orchestrator/outcome_texts.h"
#include "support/step_run_fixture.h"

namespace kestrune {
namespace {

using Params = std::map<std::string, std::string>;
using Kind = ActionType::Kind;

// A click case is a left, right or double click with a non-blank "intent" that is not already
// marked as located; "label" does not count. A drag case needs both fromIntent and toIntent.
// Confidence is read, trimmed, only for those cases or for already located steps. A step qualifies
// only when it is a case and its confidence is below 0.85, so 0.84 qualifies and 0.85 does not.
TEST(PointerLocationCaseTest, ConfidenceIsReadOnlyForStepsThatCouldAskOrWereLocated) {
  struct Case {
    const char* name;
    Kind kind;
    Params parameters;
    bool clickCase;
    bool dragCase;
    std::optional<double> confidence;
    bool qualifies;
  };
  const std::vector<Case> cases = {
      {"click with description", Kind::mouseLeftClick, {{"intent", "Save"}, {"confidence", "0.84"}}, true, false, 0.84,
       true},
      {"right and double click alike", Kind::mouseRightClick, {{"intent", "Save"}, {"confidence", "0.5"}}, true, false,
       0.5, true},
      {"double click", Kind::mouseDoubleLeftClick, {{"intent", "Row"}, {"confidence", " 0.1 "}}, true, false, 0.1, true},
      {"exactly the threshold", Kind::mouseLeftClick, {{"intent", "Save"}, {"confidence", "0.85"}}, true, false, 0.85,
       false},
      {"no confidence", Kind::mouseLeftClick, {{"intent", "Save"}}, true, false, std::nullopt, false},
      {"unreadable confidence", Kind::mouseLeftClick, {{"intent", "Save"}, {"confidence", "0,5"}}, true, false,
       std::nullopt, false},
      {"blank description", Kind::mouseLeftClick, {{"intent", " \n"}, {"confidence", "0.2"}}, false, false,
       std::nullopt, false},
      {"the alternative description does not count", Kind::mouseLeftClick, {{"label", "Save"}, {"confidence", "0.2"}},
       false, false, std::nullopt, false},
      {"already located: no ask, confidence still read", Kind::mouseLeftClick,
       {{"intent", "Save"}, {"confidence", "0.3"}, {"pointLocatedByClickRoute", "TRUE"}}, false, false, 0.3, false},
      {"drag with both descriptions", Kind::mouseDragAndDrop,
       {{"fromIntent", "a.txt"}, {"toIntent", "Trash"}, {"confidence", "0.6"}}, false, true, 0.6, true},
      {"drag with one description", Kind::mouseDragAndDrop, {{"fromIntent", "a.txt"}, {"confidence", "0.6"}}, false,
       false, std::nullopt, false},
      {"a drag is never a click case", Kind::mouseDragAndDrop, {{"intent", "x"}, {"confidence", "0.1"}}, false, false,
       std::nullopt, false},
      {"a click is never a drag case", Kind::mouseLeftClick,
       {{"fromIntent", "a"}, {"toIntent", "b"}, {"confidence", "0.1"}}, false, false, std::nullopt, false},
      {"other kinds", Kind::typeText, {{"intent", "Save"}, {"confidence", "0.1"}}, false, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The Kind is converted to an ActionType once per row because every function under test takes
    // an ActionType.
    const ActionType kind = c.kind;
    EXPECT_EQ(isPointerLocationAskCase(kind, c.parameters), c.clickCase) << c.name;
    EXPECT_EQ(isDragLocationAskCase(kind, c.parameters), c.dragCase) << c.name;
    EXPECT_EQ(stepConfidence(kind, c.parameters), c.confidence) << c.name;
    EXPECT_EQ(qualifiesForPointerLocationAsk(kind, c.parameters) || qualifiesForDragLocationAsk(kind, c.parameters),
              c.qualifies)
        << c.name;
  }
  const ActionType click = Kind::mouseLeftClick;
  // A "nan" confidence never makes a click qualify.
  EXPECT_FALSE(qualifiesForPointerLocationAsk(click, {{"intent", "Save"}, {"confidence", "nan"}}));
}

// Each instance switches the process locale and is skipped when that locale is not installed.
// TearDown restores "C" so that later tests print "." decimals.
class WriteBackTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << "locale missing";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(WriteBackTest, LocatedPointsAreWrittenOnTheGridInTheCLocale) {
  Params click{{"intent", "Save"}, {"confidence", "0.84"}, {"x", "1"}, {"coordinateSpace", "screenPixelsTopLeft"},
               {"app", "Notes"}};
  // The grid is 0–1000 with three decimals, so 0.5 and 0.25 become 500.000 and 250.000. The
  // location confidence of 0.9 replaces the step confidence, the earlier 0.84 is kept as
  // decisionConfidenceBeforeLocating, and the pixel space and the old x are replaced.
  writeLocatedClickPoint(click, {0.5, 0.25, 0.9}, 0.84);
  EXPECT_EQ(click, (Params{{"intent", "Save"},
                           {"app", "Notes"},
                           {"x", "500.000"},
                           {"y", "250.000"},
                           {"coordinateSpace", "normalized"},
                           {"normalizedCoordinates", "true"},
                           {"pointLocatedByClickRoute", "true"},
                           {"decisionConfidenceBeforeLocating", "0.840"},
                           {"confidence", "0.900"}}));
  // The written step no longer asks, and its numbers read back.
  EXPECT_FALSE(isPointerLocationAskCase(ActionType::Kind::mouseLeftClick, click));
  // stepConfidence still reads 0.9 even though the step is no longer an ask case, because a
  // located step keeps its confidence readable.
  EXPECT_EQ(stepConfidence(ActionType::Kind::mouseLeftClick, click), 0.9);

  Params drag{{"fromIntent", "a.txt"}, {"toIntent", "Trash"}, {"confidence", "0.6"}};
  // The first four values are from x, from y, to x and to y, so 0.9995 gives 999.500 and 0.0001
  // gives 0.100. The last value, 0.75, is written as both end confidences and as the step
  // confidence.
  writeLocatedDragPoints(drag, {0.125, 0.5, 0.9995, 0.0001, 0.75}, 0.6);
  EXPECT_EQ(drag, (Params{{"fromIntent", "a.txt"},
                          {"toIntent", "Trash"},
                          {"fromX", "125.000"},
                          {"fromY", "500.000"},
                          {"toX", "999.500"},
                          {"toY", "0.100"},
                          {"coordinateSpace", "normalized"},
                          {"normalizedCoordinates", "true"},
                          {"pointsLocatedByDragRoute", "true"},
                          {"decisionConfidenceBeforeLocating", "0.600"},
                          {"fromLocationConfidence", "0.750"},
                          {"toLocationConfidence", "0.750"},
                          {"confidence", "0.750"}}));
}

// German formats decimals with a comma, so this instance shows that the written numbers do not
// follow the process locale.
INSTANTIATE_TEST_SUITE_P(Locales, WriteBackTest, ::testing::Values("C", "de_DE.UTF-8"));

// The stages on their own: a click step asking route 5 through the fixture's scripted routes.
class LocationStageTest : public ::testing::Test {
 protected:
  // carried and failures are in-out values. The default stop token can never report a stop, so
  // only AStoppedRunAsksNothing exercises stopping.
  std::optional<Observation> clickStage(ActionInstruction& instruction, std::optional<double>& carried, int& failures,
                                        std::stop_token stop = {}) {
    const PointerLocationRoutes routes = f.routes();
    const DiagnosticWriter writer = f.diagnostics.writer();
    const LocationStageContext context{routes, receipt, hint, stop, writer, f.clock};
    return runClickLocationStage(context, instruction, carried, failures);
  }

  testing::StepRunFixture f;
  StepReceiptTexts receipt{"mouseLeftClick", "Notes", "Notes", ""};
  // The hint reappears as the refusal receipt's preparation text.
  std::optional<std::string> hint = "Save";
};

TEST_F(LocationStageTest, ASuccessfulAskRewritesThePointAndClearsTheCounter) {
  ActionInstruction click{ActionType::Kind::mouseLeftClick, "Notes", {{"intent", "Save"}, {"confidence", "0.84"}}};
  // The scripted answer has no confidence of its own, yet the carried value comes back as 0.9.
  f.clicks.answers.push_back([] { return BackendGateway::MouseClickResponse{0.5, 0.25, std::nullopt}; });
  std::optional<double> carried = 0.84;
  int failures = 2;
  // Returning nothing lets the step go on. A successful ask resets the failure counter from 2 to
  // 0.
  EXPECT_EQ(clickStage(click, carried, failures), std::nullopt);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(carried, 0.9);
  EXPECT_EQ(click.parameters.at("x"), "500.000");
  EXPECT_EQ(f.askCaptures, 1);
  ASSERT_EQ(f.clicks.requests.size(), 1u);
  EXPECT_EQ(f.clicks.requests[0].parameters.at("confidence"), "0.84");  // the request carries the step as it was
}

TEST_F(LocationStageTest, FailedCaptureOrRequestCountsAsAFailedAskWithItsCause) {
  struct Case {
    const char* name;
    bool captureFails;
    std::function<BackendGateway::MouseClickResponse()> answer;
    std::string detail;
  };
  // Three causes are tested: a status error, an invalid response and a capture failure. The
  // capture failure has no scripted answer because no request is sent.
  const std::vector<Case> cases = {
      {"HTTP 503", false, [] () -> BackendGateway::MouseClickResponse {
         throw BackendGateway::BackendError::unexpectedStatus(503, "busy");
       }, "HTTP 503: busy"},
      {"invalid response", false, [] () -> BackendGateway::MouseClickResponse {
         throw BackendGateway::BackendError::invalidResponse("");
       }, "invalid response"},
      {"capture failure", true, nullptr,
       ScreenshotCaptureService::CaptureError(ScreenshotCaptureService::CaptureError::Kind::noDisplay, "(display gone)")
           .what()},
  };
  // The counter is shared across the rows, so it climbs 1, 2, 3, and it reaches the limit that the
  // block after the loop relies on.
  int failures = 0;
  for (const Case& c : cases) {
    ActionInstruction click{ActionType::Kind::mouseLeftClick, "Notes", {{"intent", "Save"}, {"confidence", "0.5"}}};
    const auto before = click.parameters;
    f.askCaptureFails = c.captureFails;
    f.clicks.answers.clear();
    if (c.answer) f.clicks.answers.push_back(c.answer);
    const std::size_t requests = f.clicks.requests.size();
    std::optional<double> carried = 0.5;
    const int counted = failures;
    const auto refused = clickStage(click, carried, failures);
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(failures, counted + 1) << c.name;
    // Every failed ask is refused with the high-demand text, and the receipt records the cause,
    // the hint and the carried confidence.
    EXPECT_EQ(refused->text, outcome_texts::highDemandRefusal) << c.name;
    ASSERT_TRUE(refused->receipt);
    EXPECT_EQ(refused->receipt->detail, c.detail) << c.name;
    EXPECT_EQ(refused->receipt->method, AXActionReceiptMethod::guardBlocked);
    EXPECT_EQ(refused->receipt->outcome, AXActionReceiptOutcome::blocked);
    EXPECT_EQ(refused->receipt->preparationText, "Save");
    EXPECT_EQ(refused->receipt->executionText, std::nullopt);
    EXPECT_EQ(refused->receipt->confidence, 0.5);
    EXPECT_EQ(click.parameters, before) << c.name;  // the decision's point is not used, nor changed
    EXPECT_EQ(f.clicks.requests.size(), requests + (c.captureFails ? 0 : 1)) << c.name;
  }
  // Every cause is in the diagnostics, the capture's included.
  const auto lines = f.diagnostics.messages();
  ASSERT_EQ(lines.size(), cases.size());
  // The first diagnostic line names route 5 and the count after the first failure.
  EXPECT_NE(lines[0].find("POINTER_LOCATION_ASK_FAILED route=5 failures=1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("display gone"), std::string::npos) << lines[2];

  // At the limit: refused without a capture or a request, the counter unchanged.
  ActionInstruction click{ActionType::Kind::mouseLeftClick, "Notes", {{"intent", "Save"}, {"confidence", "0.5"}}};
  const int captures = f.askCaptures;
  std::optional<double> carried = 0.5;
  // With the counter at 3, the stage refuses at once: no capture, no request, and the counter
  // stays at 3.
  const auto refused = clickStage(click, carried, failures);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->receipt->detail, "Module 05 fallback hard limit reached");
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(f.askCaptures, captures);
}

TEST_F(LocationStageTest, AStoppedRunAsksNothing) {
  std::stop_source source;
  // The stop is requested before the stage runs, so the step is blocked before any capture or
  // request and the counter keeps its value.
  source.request_stop();
  ActionInstruction click{ActionType::Kind::mouseLeftClick, "Notes", {{"intent", "Save"}, {"confidence", "0.5"}}};
  std::optional<double> carried = 0.5;
  int failures = 1;
  const auto ended = clickStage(click, carried, failures, source.get_token());
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->receipt->outcome, AXActionReceiptOutcome::blocked);
  EXPECT_EQ(ended->receipt->detail, "Stopped before the step acted on the desktop");
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(f.askCaptures, 0);
  EXPECT_TRUE(f.clicks.requests.empty());
}

}  // namespace
}  // namespace kestrune
