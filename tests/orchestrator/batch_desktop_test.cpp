// Batches run by the real engine against a real Qt window on the virtual desktop: the button and
// the text field are located in the accessibility snapshot and clicked on the 0..1000 grid of
// the main display, then text is typed. Each step runs between a real screenshot before and
// after it; the effects are read back from the accessibility tree.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "execution/app_bundle_index.h"
#include "execution/app_launch_resolver.h"
#include "execution/dispatch_diagnostics.h"
#include "execution/system_executor.h"
#include "foundation/numbers.h"
#include "foundation/parameter_keys.h"
#include "observation/accessibility_tree_extractor.h"
#include "observation/screenshot_capture_service.h"
#include "observation/screenshot_session.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/batch_executor.h"
#include "orchestrator/target_activation.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_input.h"
#include "platform/x11/x11_screen_capture.h"
#include "platform/x11/x11_workspace.h"
#include "support/accessibility_fixture.h"
#include "support/diagnostic_recorder.h"
#include "support/execution_fakes.h"
#include "support/orchestrator_fakes.h"
#include "support/unhurried_clock.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using X = AccessibilityTreeExtractor;

// Used for the window to appear and to come to the front; a healthy run needs far less.
constexpr auto kWindowLimit = 30s;  // only ends a hung test: a sanitiser build on a busy machine starts slowly

// A pointer step as plan normalisation hands it on: the point on the grid, marked normalized.
ActionStep gridClick(const std::string& text, double x, double y) {
  // Coordinates are written with one decimal. The marks coordinateSpace and normalizedCoordinates
  // tell the engine to map the point from the 0..1000 grid to the display.
  ActionStep step;
  step.actionType = "mouseLeftClick";
  step.text = text;
  step.parameters = {{"x", numbers::fixedText(x, 1)},
                     {"y", numbers::fixedText(y, 1)},
                     {std::string(keys::coordinateSpace), "normalized"},
                     {std::string(keys::normalizedCoordinates), "true"},
                     {std::string(keys::plannedDisplayText), "Click " + text}};
  return step;
}

class BatchDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both skips happen before any member touches X11 or AT-SPI, so a machine without a desktop
    // reports a skip instead of a failure.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
    if (testing::qtFixturePath().empty()) GTEST_SKIP() << "Qt fixture not built";
  }

  // The grid point of the centre of the first snapshot element that matches.
  std::optional<platform::Point> locate(const std::function<bool(const AXSelectableElement&)>& match) {
    // Each call builds a fresh extractor, so every lookup reads the current tree rather than an
    // earlier snapshot.
    testing::UnhurriedClock snapshotClock;
    X extractor(X::Environment{*ax, *workspace, snapshotClock, {}});
    const auto snapshot =
        extractor.captureSnapshot(AXSnapshotPreference::ui, SnapshotCapturePolicy{}, true);
    const platform::Rect bounds = display->displayBounds(display->mainDisplayID());
    for (const auto& e : snapshot.elements) {
      if (!e.selectable.frame || !match(e.selectable)) continue;
      const AXRect& f = *e.selectable.frame;  // in main-display coordinates
      // Maps the frame centre onto the grid; for example, x 300 and width 100 on a 1920-wide
      // display give (350 / 1920) * 1000 ≈ 182.3. Only width and height are used, because the
      // frame is already relative to the main display.
      return platform::Point{(f.x + f.width / 2) / bounds.width * 1000, (f.y + f.height / 2) / bounds.height * 1000};
    }
    return std::nullopt;
  }

  // The display is shared with the accessibility layer and the screen capture. It is declared
  // first because ax is built from it.
  std::shared_ptr<platform::Display> display = platform::createX11Display();
  std::unique_ptr<platform::Accessibility> ax = platform::createAtspiAccessibility(display);
  std::unique_ptr<platform::Workspace> workspace = platform::createX11Workspace();
};

TEST_F(BatchDesktopTest, AClickOnAButtonAndTypingRunBetweenScreenshotsAndShowInTheAccessibilityTree) {
  testing::ChildProcess app({testing::qtFixturePath(), "--title", "Batch Fixture"});
  const platform::AXElementRef window = testing::waitForWindow(*ax, app.pid(), kWindowLimit);
  ASSERT_NE(window, nullptr);
  // The clicks go to fixed screen points, so the fixture must be frontmost before they are
  // planned.
  ASSERT_TRUE(platform::waitUntilFrontmost(*workspace, platform::FrontmostTarget::process(app.pid()), kWindowLimit, {}));
  std::this_thread::sleep_for(500ms);  // let the layout settle

  const auto button = locate([](const AXSelectableElement& e) { return e.role == "AXButton" && e.title == "Press Me"; });
  ASSERT_TRUE(button) << "no Press Me button in the snapshot";
  const auto field = locate([](const AXSelectableElement& e) {
    return e.role == "AXTextField" && (e.title == "Greeting" || e.descriptionText == "Greeting" || e.value == "hello qt");
  });
  ASSERT_TRUE(field) << "no Greeting field in the snapshot";

  // The engine over the real desktop.
  std::unique_ptr<platform::Input> input = platform::createX11Input();
  // The same AT-SPI object serves as the trust check, so the executor sees the real accessibility
  // permission.
  platform::AccessibilityTrust* trust = ax.get();
  AppBundleIndex index(*workspace);
  SystemAppLauncher launcher(*workspace, index);
  testing::FakeShellCommandRunner shell;
  DispatchDiagnostics dispatch;
  SystemExecutor executor({*input, *display, *trust, launcher, shell, nullptr, nullptr, &dispatch});
  // Without an event source the executor cannot synthesise input, and every later step would fail
  // for that reason alone.
  ASSERT_TRUE(executor.hasEventSource());

  ScreenshotCaptureService capture(display, platform::createX11ScreenCapture(display));
  std::mutex framesMutex;
  std::vector<ScreenshotFrame> frames;
  // The run body calls capture on the orchestrator's thread, and the test thread reads frames
  // later, so every push is made under framesMutex.
  ScreenshotSession session(ScreenshotSession::Environment{
      .capture =
          [&] {
            ScreenshotFrame frame = capture.captureMainDisplay();
            std::lock_guard lock(framesMutex);
            frames.push_back(frame);
            return frame;
          },
      .frontmost = [&] { return AppRuntimeIdentity::frontmost(*workspace); },
      .scrollContext = [](const std::optional<ScrollContextTarget>&, std::stop_token) { return std::string(); },
  });
  testing::DiagnosticRecorder diagnostics;
  TargetActivation activation({*workspace, index, launcher, &dispatch, nullptr, nullptr, diagnostics.writer()});
  ApplicationLock appLock(*workspace, index);
  testing::RecordingObserver observer;

  std::vector<BatchExecutionResult> results;
  std::vector<std::size_t> framesAfter;
  testing::Latch done;
  Orchestrator orchestrator(Orchestrator::Dependencies{
      .executor = executor,
      .screenshotSession = session,
      .accessibilityTrust = *trust,
      .observer = &observer,
      .runBody =
          [&](RunContext& run) {
            // There are no backend routes and the application check is always on, so each step
            // goes straight from the planned point to the executor.
            StepServices services{.display = *display,
                                  .workspace = *workspace,
                                  .index = index,
                                  .activation = activation,
                                  .appLock = appLock,
                                  .routes = {},
                                  .applicationCheckSetting = [] { return true; },
                                  .diagnostics = diagnostics.writer(),
                                  .clock = nullptr};
            // The step text names the fixture window, and the text parameter holds what is typed
            // into the focused field.
            ActionStep typing;
            typing.actionType = "typeText";
            typing.text = "Batch Fixture";
            typing.parameters = {{std::string(keys::text), "kestrune"}};
            ObservationCapture capture;
            AppExecutionLockState lock;
            ActiveTargetState target;
            // Capture, lock and active target from each result feed the next step, as a real run
            // carries them forward. iteration advances once per step.
            for (const ActionStep& step :
                 {gridClick("Press Me", button->x, button->y), gridClick("Greeting", field->x, field->y), typing}) {
              BatchExecutionResult r = executeBatch(run, services, step, capture, lock, target, run.iteration);
              capture = r.observationCapture;
              lock = r.lockState;
              target = r.activeTarget;
              run.iteration += 1;
              {
                std::lock_guard framesLock(framesMutex);
                // Records how many frames existed after each step, to check later that each step
                // added exactly a before and an after capture.
                framesAfter.push_back(frames.size());
              }
              results.push_back(std::move(r));
              // A step that did not complete ends the loop, so later steps never act on a desktop
              // in an unexpected state.
              if (results.back().stopReason != BatchStopReason::batchCompleted) break;
            }
            // Opened on every path out of the loop, so done.wait() on the test thread returns even
            // when a step failed.
            done.open();
          },
  });
  ASSERT_TRUE(orchestrator.startRun("press the button and type"));
  ASSERT_TRUE(done.wait());

  // On a short result list, the message shows the observation text of the last step that ran, to
  // explain why the loop stopped.
  ASSERT_EQ(results.size(), 3u) << (results.empty() ? "" : results.back().executedSteps.at(0).observation.text);
  for (const BatchExecutionResult& r : results) {
    EXPECT_EQ(r.stopReason, BatchStopReason::batchCompleted);
    ASSERT_EQ(r.executedSteps.size(), 1u);
    const auto& receipt = r.executedSteps[0].observation.receipt;
    ASSERT_TRUE(receipt);
    EXPECT_EQ(rawValue(receipt->outcome), "performed") << r.executedSteps[0].observation.text;
    EXPECT_EQ(receipt->method, AXActionReceiptMethod::executor);
  }
  // Each step between a picture before and one after; the click changed the picture.
  EXPECT_EQ(framesAfter, (std::vector<std::size_t>{2, 4, 6}));
  {
    std::lock_guard lock(framesMutex);
    for (const ScreenshotFrame& f : frames) {
      EXPECT_EQ(f.mimeType, "image/webp");
      EXPECT_FALSE(f.imageData.empty());
    }
    // Frame 0 was taken before the button click and frame 1 after it, so unequal bytes show that
    // the click changed the screen.
    EXPECT_NE(frames[0].imageData, frames[1].imageData);
  }

  // The button's effect and the typed text in the accessibility tree.
  const auto shows = [&](const std::function<bool(const platform::AXElementRef&)>& match) {
    // Polls every 100 ms, because the fixture applies the click and the typed text asynchronously
    // to the tree that AT-SPI exposes.
    for (int i = 0; i < 200; ++i) {  // up to 20 s: only ends a hung test
      if (testing::findElement(*ax, window, match) != nullptr) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  EXPECT_TRUE(shows([&](const platform::AXElementRef& e) {
    // The fixture may show the click through either the value or the title of an element, so both
    // are accepted.
    return testing::stringAttribute(*ax, e, "AXValue") == "clicked" || testing::stringAttribute(*ax, e, "AXTitle") == "clicked";
  }));
  EXPECT_TRUE(shows([&](const platform::AXElementRef& e) {
    return testing::stringAttribute(*ax, e, "AXValue").find("kestrune") != std::string::npos;
  }));
}

}  // namespace
}  // namespace kestrune
