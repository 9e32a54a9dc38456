/*
 * StepRunFixture owns every collaborator as a member, and members are built in declaration order,
 * so each exists before the ones that take it: the clock before the sleeper, the plain workspace
 * before its counting wrapper, and the wrapper before the bundle index, activation and application
 * lock. services() and routes() hand out fresh views over those same members on each call, so
 * counters, scripts and switches set by a test carry through. inRun() builds a new orchestrator
 * whose run body assembles the services and calls the test's code on the run thread. batch() and
 * step() wrap executeBatch and executeStep in such a run and pass back their result.
 */
#pragma once

// Everything a batch and its step run need, as fakes that answer at once: a main display of
// 1440 × 900 points, a workspace running an editor (in front) and a file manager, an executor that records
// (and can fail or hold), a screenshot session over a counting capture, scripted pointer-location
// routes, and an orchestrator whose run body the test supplies. Pauses go to a fake sleeper, so
// nothing here waits on the clock.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "execution/app_bundle_index.h"
#include "execution/dispatch_diagnostics.h"
#include "execution/executor.h"
#include "execution/executor_error.h"
#include "orchestrator/application_lock.h"
#include "orchestrator/batch_executor.h"
#include "orchestrator/orchestrator.h"
#include "orchestrator/step_run.h"
#include "orchestrator/step_services.h"
#include "orchestrator/target_activation.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_workspace.h"
#include "support/diagnostic_recorder.h"
#include "support/execution_fakes.h"
#include "support/orchestrator_fakes.h"

namespace kestrune::testing {

// A display that counts its readings.
class CountingDisplay final : public platform::Display {
 public:
  CountingDisplay(uint32_t id, platform::Rect bounds) : inner_(id, bounds) {}
  uint32_t mainDisplayID() override {
    ++readings;
    return inner_.mainDisplayID();
  }
  platform::Rect displayBounds(uint32_t id) override {
    ++readings;
    return inner_.displayBounds(id);
  }
  platform::FakeDisplay& inner() { return inner_; }
  // Atomic because the counted calls come from the run's thread while the test reads the count
  // from its own.
  std::atomic<int> readings{0};

 private:
  platform::FakeDisplay inner_;
};

// A workspace that counts every call it passes on.
class CallCountingWorkspace final : public platform::Workspace {
 public:
  // Keeps a reference only, so the inner workspace must outlive this wrapper; in StepRunFixture it
  // is declared just before it.
  explicit CallCountingWorkspace(platform::Workspace& inner) : inner_(inner) {}
  std::optional<platform::RunningApplication> frontmostApplication() override {
    ++calls;
    return inner_.frontmostApplication();
  }
  std::vector<platform::RunningApplication> runningApplications() override {
    ++calls;
    return inner_.runningApplications();
  }
  bool activate(int32_t pid) override {
    ++calls;
    return inner_.activate(pid);
  }
  std::vector<platform::InstalledApplication> installedApplications() override {
    ++calls;
    return inner_.installedApplications();
  }
  std::optional<std::string> urlForApplication(std::string_view id) override {
    ++calls;
    return inner_.urlForApplication(id);
  }
  platform::LaunchResult openApplication(const std::string& url) override {
    ++calls;
    return inner_.openApplication(url);
  }
  platform::LaunchResult launchApplication(std::string_view id) override {
    ++calls;
    return inner_.launchApplication(id);
  }
  platform::LaunchResult launchApplicationNamed(std::string_view name) override {
    ++calls;
    return inner_.launchApplicationNamed(name);
  }
  std::optional<std::string> ownBundleIdentifier() override {
    ++calls;
    return inner_.ownBundleIdentifier();
  }
  // One total over all nine forwarded methods, so a test can check, for example, that a step did
  // not touch the workspace at all.
  std::atomic<int> calls{0};

 private:
  platform::Workspace& inner_;
};

// One scripted answer of a pointer-location route: a point, or an exception to throw.
template <typename Answer>
struct RouteScript {
  std::deque<std::function<Answer()>> answers;  // taken first to last; empty: a failure
  // Every instruction the route was asked about, recorded before an answer is taken, so a call
  // that found no answer is listed too.
  std::vector<ActionInstruction> requests;
};

struct StepRunFixture {
  static constexpr int32_t kEditorPid = 21;
  static constexpr int32_t kFilesPid = 22;

  // The capture counts each attempt before it may throw, so a failed capture still raises
  // sessionCaptures.
  StepRunFixture()
      : session(ScreenshotSession::Environment{
            .capture =
                [this] {
                  ++sessionCaptures;
                  if (sessionCaptureFails) {
                    throw ScreenshotCaptureService::CaptureError(
                        ScreenshotCaptureService::CaptureError::Kind::captureFailed);
                  }
                  return ScreenshotFrame{Uuid::random(), {}, {1, 2, 3}, "image/webp", 2, 1, std::nullopt};
                },
            .frontmost = [] { return std::optional<platform::AppRuntimeIdentity>(); },
            .scrollContext = [](const std::optional<ScrollContextTarget>&, std::stop_token) { return std::string(); },
            .sleeper = sleeper,
        }) {
    fakeWorkspace.setRunning({{.pid = kEditorPid, .localizedName = "Text Editor", .bundleIdentifier = "org.gnome.TextEditor"},
                              {.pid = kFilesPid, .localizedName = "Files", .bundleIdentifier = "org.gnome.Nautilus"}});
    fakeWorkspace.setFrontmostPid(kEditorPid);
  }

  // Built anew on each call over the same members; applicationCheckSetting reads applicationCheck
  // when it is called, not when it is built.
  StepServices services() {
    return StepServices{
        .display = display,
        .workspace = workspace,
        .index = index,
        .activation = activation,
        .appLock = appLock,
        .routes = routes(),
        .applicationCheckSetting = [this] { return applicationCheck; },
        .diagnostics = diagnostics.writer(),
        .clock = &clock,
    };
  }

  PointerLocationRoutes routes() {
    return PointerLocationRoutes{
        .captureMainDisplay =
            [this] {
              // Counted apart from sessionCaptures, and its frame holds other bytes, so a test can
              // tell the route's capture from the session's.
              ++askCaptures;
              if (askCaptureFails) {
                throw ScreenshotCaptureService::CaptureError(ScreenshotCaptureService::CaptureError::Kind::noDisplay,
                                                             "(display gone)");
              }
              return ScreenshotFrame{Uuid::random(), {}, {9}, "image/webp", 1, 1, std::nullopt};
            },
        .clickPoint = [this](const ActionInstruction& instruction, const ScreenshotFrame&,
                             std::stop_token) { return answer(clicks, instruction); },
        .dragPoints = [this](const ActionInstruction& instruction, const ScreenshotFrame&,
                             std::stop_token) { return answer(drags, instruction); },
    };
  }

  template <typename Answer>
  Answer answer(RouteScript<Answer>& script, const ActionInstruction& instruction) {
    // Runs the hook first, then records the request, then takes the next answer, which may itself
    // throw to script a failure. With two answers queued, a third request is recorded and then
    // fails with "no scripted answer".
    if (beforeRoute) beforeRoute();
    script.requests.push_back(instruction);
    if (script.answers.empty()) throw std::runtime_error("no scripted answer");
    auto next = std::move(script.answers.front());
    script.answers.pop_front();
    return next();
  }

  // Runs `body` as the whole of one run and returns once the run has ended.
  void inRun(std::function<void(RunContext&, StepServices&)> body) {
    // Opened by the run body only after `body` returns; if `body` throws, the latch stays shut and
    // the wait below gives up after kHangLimit.
    Latch done;
    // Replaces any orchestrator from an earlier inRun call; executorOverride and
    // recordPublications are read here, so they must be set before the call.
    orchestrator = std::make_unique<Orchestrator>(Orchestrator::Dependencies{
        .executor = executorOverride != nullptr ? *executorOverride : executor,
        .screenshotSession = session,
        .accessibilityTrust = trust,
        .permissionPrompts = &prompts,
        .observer = recordPublications ? &observer : nullptr,
        .clock = &clock,
        .sleeper = &sleeper,
        .runBody =
            [&](RunContext& run) {
              StepServices s = services();
              body(run, s);
              done.open();
            },
    });
    if (!orchestrator->startRun("test")) throw std::logic_error("run not started");
    // The latch opens inside the run body, before the run itself is over, so returning from the
    // wait does not yet mean the run thread has finished.
    if (!done.wait()) throw std::logic_error("run did not end");
    orchestrator.reset();  // joins the run thread
  }

  BatchExecutionResult batch(const ActionStep& step, int64_t iteration = 0, AppExecutionLockState lock = {},
                             ActiveTargetState target = {}, ObservationCapture capture = {}) {
    BatchExecutionResult result;
    // `result` is written on the run thread and read only after inRun has joined it; executeBatch
    // takes capture, lock, target and iteration in an order unlike batch's parameters.
    inRun([&](RunContext& run, StepServices& s) { result = executeBatch(run, s, step, capture, lock, target, iteration); });
    return result;
  }

  Observation step(const ActionStep& step) {
    Observation observation;
    inRun([&](RunContext& run, StepServices& s) { observation = executeStep(run, s, step); });
    return observation;
  }

  FakeClock clock;
  FakeSleeper sleeper{&clock};
  CountingDisplay display{1, {0, 0, 1440, 900}};
  platform::FakeWorkspace fakeWorkspace;
  CallCountingWorkspace workspace{fakeWorkspace};
  // The index, activation and application lock all go through the counting workspace, so their
  // calls add to workspace.calls.
  AppBundleIndex index{workspace};
  FakeAppLauncher launcher;
  DispatchDiagnostics dispatch;
  DiagnosticRecorder diagnostics;
  TargetActivation activation{{workspace, index, launcher, &dispatch, &clock, &sleeper, diagnostics.writer(),
                               TargetActivation::Limits{}}};
  ApplicationLock appLock{workspace, index};
  RouteScript<BackendGateway::MouseClickResponse> clicks;
  RouteScript<BackendGateway::DragAndDropResponse> drags;
  // Called at the start of every click or drag answer, before the request is recorded, so a test
  // can act in the middle of a step.
  std::function<void()> beforeRoute;
  std::atomic<int> askCaptures{0};
  // Makes the route's capture throw a noDisplay error instead of returning a frame.
  bool askCaptureFails = false;
  std::atomic<int> sessionCaptures{0};
  // Makes the session's capture throw a captureFailed error.
  bool sessionCaptureFails = false;
  bool applicationCheck = true;

  HoldingExecutor executor;
  Executor* executorOverride = nullptr;  // none: `executor`
  bool recordPublications = true;        // false: no observer at all
  ScreenshotSession session;
  platform::FakeAccessibilityTrust trust{true};
  FakePermissionPrompts prompts;
  RecordingObserver observer;
  std::unique_ptr<Orchestrator> orchestrator;
};

}  // namespace kestrune::testing
