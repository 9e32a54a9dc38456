/*
 * Tests SystemExecutor by running action instructions through it against fakes and checking the
 * input events it posts, the errors it throws, its log entries and its dispatch counts.
 * ExecutorTest owns every fake and builds the executor from them, so a test steers the executor
 * only through those fakes: trust, event-source creation, refusals, the sleeper, the launcher and
 * the shell runner. Pauses go through a sleeper that advances the shared FakeClock, and FakeInput
 * stamps each event with that clock, so timeline() turns pacing into milliseconds since `start`. A
 * test that changes the sleeper, or source creation before construction, calls remake() to rebuild
 * the executor.
 */
#include "execution/system_executor.h"

#include <gtest/gtest.h>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "foundation/coordinate_resolver.h"
#include "foundation/parameter_keys.h"
#include "foundation/numbers.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "support/execution_fakes.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Map = ParameterMap;
using Lines = std::vector<std::string>;

// Pauses like FakeSleeper and asks for a stop at the start of pause number n (from 1).
class StoppingSleeper final : public Sleeper {
 public:
  // Counts pauses and makes the n-th one fail; with n of 4, three pauses pass and the fourth
  // reports a stop.
  StoppingSleeper(FakeClock& clock, int n) : clock_(clock), n_(n) {}
  // The stop token is ignored; returning false is what the executor reads as a stop (the tests
  // expect stoppedBeforeFinished). A failing pause does not advance the clock; each passing one
  // moves the shared FakeClock on by d, just as a real pause would take time.
  bool sleep(Duration d, std::stop_token) override {
    // count_ is raised before the comparison, so the first call is number 1 and n counts from 1 as
    // documented.
    if (++count_ == n_) return false;
    clock_.advance(d);
    return true;
  }

 private:
  // Held by reference, so the clock must outlive this sleeper; in the tests both live in the same
  // test body or fixture.
  FakeClock& clock_;
  int n_;
  int count_ = 0;
};

// Fixture whose members are the executor's services; their declaration order matters, since the
// sleeper and input take the clock, and the executor, declared last, is destroyed first.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Routes executor logging into `logs` so tests can assert on entries; TearDown clears it so
    // the sink, a fixture member, is not left registered.
    Logger::setSink(&logs);
    // Baseline for timeline(); tests that run several actions reset it so each timeline starts at
    // 0.
    start = clock.steadyNow();
    remake();
  }
  void TearDown() override { Logger::setSink(nullptr); }

  // A null argument keeps the fixture's FakeSleeper. The executor reads source availability when
  // built (hasEventSource), so toggling setCanCreateSource only changes that after a rebuild.
  void remake(Sleeper* withSleeper = nullptr) {
    executor = std::make_unique<SystemExecutor>(SystemExecutor::Services{
        input, display, trust, launcher, shell, &prompts, withSleeper ? withSleeper : &sleeper, &diagnostics});
  }

  // The target defaults to empty; launch and scroll tests pass one to check how it is forwarded.
  void run(ActionType type, Map parameters, std::string target = "") {
    executor->execute(ActionInstruction{type, std::move(target), std::move(parameters)});
  }

  // Runs and returns the thrown ExecutorError (a failure when none is thrown).
  ExecutorError failure(ActionType type, Map parameters, std::string target = "") {
    // Only ExecutorError is caught; other exceptions such as CoordinateResolverError pass through
    // to the caller.
    try {
      run(type, std::move(parameters), std::move(target));
    } catch (const ExecutorError& e) {
      return e;
    }
    ADD_FAILURE() << "no ExecutorError";
    // A placeholder so the test can continue after the recorded failure.
    return ExecutorError::executionFailed("");
  }

  // Every posted event as "<ms since the test began> <event>".
  Lines timeline() const {
    Lines out;
    for (const platform::InputEvent& e : input.events()) {
      // An event stamped 80 ms after `start` becomes "80 left down ...", with the rest from the
      // event's own describe().
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.time - start).count();
      out.push_back(numbers::integerText(static_cast<long long>(ms)) + " " + e.describe());
    }
    return out;
  }

  FakeClock clock;
  FakeSleeper sleeper{&clock};
  platform::FakeInput input{clock};
  // Display number 7 with a 1440 by 900 frame; a normalized point of 500,500 lands at 720,450,
  // half of each side.
  platform::FakeDisplay display{7, platform::Rect{0, 0, 1440, 900}};
  // Trusted by default; gate tests switch trust off first.
  platform::FakeAccessibilityTrust trust{true};
  testing::FakeAppLauncher launcher;
  testing::FakeShellCommandRunner shell;
  testing::FakePermissionPrompts prompts;
  // Counts dispatches per target key, such as "bid:org.files", "app:files" or "unknown".
  DispatchDiagnostics diagnostics{clock};
  RecordingLogSink logs;
  SteadyTime start;
  std::unique_ptr<SystemExecutor> executor;
};

// Parameters that switch coordinate resolution to the normalized space.
const Map kNormalized{{std::string(keys::coordinateSpace), "normalized"}};

// Later pairs overwrite keys already in base.
Map with(Map base, std::initializer_list<std::pair<const std::string, std::string>> more) {
  for (const auto& [k, v] : more) base[k] = v;
  return base;
}

// ---- Pointer -------------------------------------------------------------------------------

TEST_F(ExecutorTest, ClicksPostTheirEventsBackToBack) {
  struct Case {
    ActionType type;
    Map parameters;
    Lines events;
  };
  // Each case lists the full timeline; a double click sends its second press 80 ms after the
  // first, and the events carry click counts 1 and 2.
  const Case cases[] = {
      {ActionType::Kind::mouseLeftClick, {{"x", " 100 "}, {"y", "200.5"}},
       {"0 warp 100,200.5", "0 left down 100,200.5", "0 left up 100,200.5"}},
      {ActionType::Kind::mouseRightClick, with(kNormalized, {{"x", "500"}, {"y", "500"}}),
       {"0 warp 720,450", "0 right down 720,450", "0 right up 720,450"}},
      // Points off the display are posted unchanged.
      {ActionType::Kind::mouseLeftClick, {{"x", "5000"}, {"y", "-20"}},
       {"0 warp 5000,-20", "0 left down 5000,-20", "0 left up 5000,-20"}},
      {ActionType::Kind::mouseDoubleLeftClick, {{"x", "10"}, {"y", "20"}},
       {"0 warp 10,20", "0 left down 10,20 click 1", "0 left up 10,20 click 1", "80 left down 10,20 click 2",
        "80 left up 10,20 click 2"}},
  };
  // Events and the baseline are reset so each case's timeline starts at 0 and holds only its own
  // events.
  for (const Case& c : cases) {
    input.clearEvents();
    start = clock.steadyNow();
    run(c.type, c.parameters);
    EXPECT_EQ(timeline(), c.events) << c.type.rawValue();
  }
}

TEST_F(ExecutorTest, DragPressesMovesInTenStepsAndReleases) {
  run(ActionType::Kind::mouseDragAndDrop, {{"fromX", "0"}, {"fromY", "0"}, {"toX", "100"}, {"toY", "50"}});
  // The first move comes 80 ms after the press, then one every 16 ms; step k lands at from plus k
  // tenths of the span (10,5 for k of 1), so move ten is at 80 + 9 * 16 = 224 and the release
  // follows 16 ms later.
  EXPECT_EQ(timeline(), (Lines{"0 warp 0,0", "0 left down 0,0", "80 left drag 10,5", "96 left drag 20,10",
                               "112 left drag 30,15", "128 left drag 40,20", "144 left drag 50,25",
                               "160 left drag 60,30", "176 left drag 70,35", "192 left drag 80,40",
                               "208 left drag 90,45", "224 left drag 100,50", "240 left up 100,50"}));
  EXPECT_EQ(clock.steadyNow() - start, 240ms);

  // Start equal to end: ten moves on the spot. The last move lies exactly on the end point.
  input.clearEvents();
  run(ActionType::Kind::mouseDragAndDrop, {{"fromX", "0.1"}, {"fromY", "3"}, {"toX", "0.1"}, {"toY", "3"}});
  const auto events = input.events();
  // Warp, press, ten moves and release make 13 events.
  ASSERT_EQ(events.size(), 13u);
  for (std::size_t i = 2; i < 12; ++i) EXPECT_EQ(events[i].point, (platform::Point{0.1, 3})) << i;

  input.clearEvents();
  run(ActionType::Kind::mouseDragAndDrop, {{"fromX", "0.1"}, {"fromY", "0"}, {"toX", "0.3"}, {"toY", "0"}});
  // Compared exactly, so the last move must be the end point itself, not a sum of ten fractional
  // steps.
  EXPECT_EQ(input.events()[11].point.x, 0.3);
}

TEST_F(ExecutorTest, PointResolutionErrorsPostNothing) {
  struct Case {
    ActionType type;
    Map parameters;
    std::string axis;
  };
  // The axis names the first bad coordinate: a missing x, a non-number, blank text, and for a drag
  // the start before the end.
  const Case cases[] = {
      {ActionType::Kind::mouseLeftClick, {{"y", "1"}}, "x"},
      {ActionType::Kind::mouseRightClick, {{"x", "1"}, {"y", "abc"}}, "y"},
      {ActionType::Kind::mouseDoubleLeftClick, {{"x", "1"}, {"y", "  "}}, "y"},
      {ActionType::Kind::mouseDragAndDrop, {{"toX", "1"}, {"toY", "1"}}, "x"},          // the start comes first
      {ActionType::Kind::mouseDragAndDrop, {{"fromX", "1"}, {"fromY", "1"}, {"toY", "1"}}, "x"},
  };
  for (const Case& c : cases) {
    try {
      run(c.type, c.parameters);
      ADD_FAILURE() << "no error";
    } catch (const CoordinateResolverError& e) {
      EXPECT_EQ(e.kind(), CoordinateResolverError::Kind::invalidValue);
      EXPECT_EQ(e.axis(), c.axis);
    }
  }
  // In normalized space a value just above 1000 is rejected, so the range ends at 1000.
  EXPECT_THROW(run(ActionType::Kind::mouseLeftClick, with(kNormalized, {{"x", "1000.0001"}, {"y", "0"}})),
               CoordinateResolverError);
  EXPECT_TRUE(input.events().empty());
}

// ---- Gate ----------------------------------------------------------------------------------

TEST_F(ExecutorTest, GateRefusesInputActionsWithoutTrust) {
  trust.setTrusted(false);
  // Six gated action types, each failing the same way while untrusted.
  const std::pair<ActionType, Map> gated[] = {
      {ActionType::Kind::typeText, {{"text", "a"}}},
      {ActionType::Kind::mouseLeftClick, {}},  // the gate runs before the parameters are read
      {ActionType::Kind::mouseRightClick, {{"x", "1"}, {"y", "1"}}},
      {ActionType::Kind::mouseDoubleLeftClick, {{"x", "1"}, {"y", "1"}}},
      {ActionType::Kind::mouseDragAndDrop, {}},
      {ActionType::Kind::scrollUpDown, {}},
  };
  for (const auto& [type, parameters] : gated) {
    const ExecutorError e = failure(type, parameters);
    EXPECT_EQ(e.kind(), ExecutorError::Kind::executionFailed);
    EXPECT_EQ(e.message(), executor_texts::accessibilityNotTrusted);
  }
  EXPECT_TRUE(input.events().empty());
  // The shell's prompt is asked for without force every time; showing it once per process is
  // the prompt's own rule.
  EXPECT_EQ(prompts.forces, std::vector<bool>(6, false));
  // One error entry per refused action, six in all.
  const auto entries = logs.entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].level, LogLevel::error);
  EXPECT_EQ(entries[0].category, executorLogger().category());
  EXPECT_EQ(entries[0].message, "Permission ensure failed: " + std::string(executor_texts::accessibilityNotTrusted));
}

// Action types outside the gate fail or run without asking for trust or logging anything.
TEST_F(ExecutorTest, UngatedKindsNeverPromptOrLog) {
  trust.setTrusted(false);
  const ExecutorError question = failure(ActionType::Kind::inputNeeded, {{"question", "?"}});
  EXPECT_EQ(question.kind(), ExecutorError::Kind::unsupportedAction);
  EXPECT_EQ(question.message(), executor_texts::notExecutable);
  EXPECT_EQ(failure(ActionType::Kind::statusNote, {}).message(), executor_texts::notExecutable);
  // An unknown raw value builds its message from the raw name.
  const ExecutorError custom = failure(ActionType::fromRawValue("wiggleMouse"), {});
  EXPECT_EQ(custom.kind(), ExecutorError::Kind::unsupportedAction);
  EXPECT_EQ(custom.message(), "Action wiggleMouse is not executable.");

  // Launch and shell commands run even without accessibility trust.
  run(ActionType::Kind::launchApp, {}, "Files");
  run(ActionType::Kind::shellCommand, {{"command", "true"}});
  // The shortcut checks trust itself, without prompt or log entry, before reading its text.
  const ExecutorError shortcut = failure(ActionType::Kind::pressShortcut, {{"keys", "cmd+foo"}});
  EXPECT_EQ(shortcut.message(), executor_texts::accessibilityNotTrusted);

  EXPECT_TRUE(prompts.forces.empty());
  EXPECT_TRUE(logs.entries().empty());
  EXPECT_TRUE(input.events().empty());
}

// ---- Typing --------------------------------------------------------------------------------

TEST_F(ExecutorTest, TypingPacesEveryCharacter) {
  run(ActionType::Kind::typeText, {{"text", "a\tb\n"}});
  // Each character takes 12 ms, including the last, so four characters end at 48 ms; a tab and a
  // line feed are sent as Tab and Return key presses instead of text.
  EXPECT_EQ(timeline(), (Lines{"0 text U+0061", "12 key down Tab", "12 key up Tab", "24 text U+0062",
                               "36 key down Return", "36 key up Return"}));
  EXPECT_EQ(clock.steadyNow() - start, 48ms);

  input.clearEvents();
  start = clock.steadyNow();
  // A carriage return is typed as scalar U+000D while the following line feed becomes Return; the
  // emoji is one scalar and trailing spaces are kept.
  run(ActionType::Kind::typeText, {{"text", "\r\n\U0001F600   "}});
  EXPECT_EQ(timeline(), (Lines{"0 text U+000D", "12 key down Return", "12 key up Return", "24 text U+1F600",
                               "36 text U+0020", "48 text U+0020", "60 text U+0020"}));
}

TEST_F(ExecutorTest, SubmitFlagsPressReturnAfterTheText) {
  struct Case {
    Map parameters;
    Lines events;
  };
  // Either flag being true presses Return; values are trimmed and case-insensitive ("yes", " TRUE
  // ", "1", "y"), "2" is not true, and empty text with a flag posts only Return.
  const Case cases[] = {
      {{{"text", "ab"}, {"submit", "yes"}}, {"text U+0061", "text U+0062", "key down Return", "key up Return"}},
      {{{"text", ""}, {"submit", " TRUE "}}, {"key down Return", "key up Return"}},
      {{{"submit", "false"}, {"pressEnterAfter", "1"}}, {"key down Return", "key up Return"}},
      {{{"submit", "y"}, {"pressEnterAfter", "no"}}, {"key down Return", "key up Return"}},
      {{{"text", "a"}, {"submit", "2"}}, {"text U+0061"}},
  };
  for (const Case& c : cases) {
    input.clearEvents();
    run(ActionType::Kind::typeText, c.parameters);
    EXPECT_EQ(input.descriptions(), c.events);
  }
  input.clearEvents();
  // No text and no true flag leaves nothing to do, which is missingInput and posts nothing.
  const ExecutorError e = failure(ActionType::Kind::typeText, {{"submit", "false"}, {"pressEnterAfter", "no"}});
  EXPECT_EQ(e.kind(), ExecutorError::Kind::missingInput);
  EXPECT_EQ(e.message(), executor_texts::nothingToType);
  EXPECT_TRUE(input.events().empty());
}

TEST_F(ExecutorTest, KeyboardWithoutTheExecutorsSourceUsesAFreshOne) {
  // Built while sources cannot be created, so the executor has no source of its own.
  input.setCanCreateSource(false);
  remake();
  EXPECT_FALSE(executor->hasEventSource());
  input.setCanCreateSource(true);
  const int before = input.sourcesCreated();
  run(ActionType::Kind::typeText, {{"text", "x"}, {"submit", "1"}});
  run(ActionType::Kind::pressShortcut, {{"keys", "esc"}});
  // Without its own source the executor makes a fresh one per posting step, and it never keeps one
  // afterwards.
  EXPECT_EQ(input.sourcesCreated() - before, 3);  // one for the typing, one for Return, one for the shortcut
  const auto events = input.events();
  ASSERT_EQ(events.size(), 5u);
  // The typed character and Return's key-down come from different sources.
  EXPECT_NE(events[0].source, events[1].source);
  EXPECT_FALSE(executor->hasEventSource());

  // Each keyboard step now fails to get a source and reports its own message.
  input.setCanCreateSource(false);
  EXPECT_EQ(failure(ActionType::Kind::typeText, {{"text", "x"}}).message(), executor_texts::typingNoEventSource);
  EXPECT_EQ(failure(ActionType::Kind::typeText, {{"submit", "1"}}).message(), executor_texts::returnNoEventSource);
  EXPECT_EQ(failure(ActionType::Kind::pressShortcut, {{"keys", "esc"}}).message(),
            executor_texts::shortcutNoEventSource);
  // The pointer never makes a source of its own.
  EXPECT_EQ(failure(ActionType::Kind::mouseLeftClick, {{"x", "1"}, {"y", "1"}}).message(),
            executor_texts::pointerNoEventSource);
}

// ---- Shortcuts -----------------------------------------------------------------------------

TEST_F(ExecutorTest, ShortcutSequences) {
  struct Case {
    const char* keys;
    Lines events;
  };
  // cmd maps to Control_L and alt to Alt_L, fn is dropped, and text is case-insensitive with
  // spaces allowed; a JSON array is accepted too. Modifiers go down in order, the key carries
  // their flags, and release runs in reverse.
  const Case cases[] = {
      {"cmd+shift+t",
       {"key down Control_L", "key down Shift_L", "key down t [control+shift]", "key up t [control+shift]",
        "key up Shift_L", "key up Control_L"}},
      {"CMD + C", {"key down Control_L", "key down c [control]", "key up c [control]", "key up Control_L"}},
      {R"(["cmd","space"])", {"key down Control_L", "key down space [control]", "key up space [control]", "key up Control_L"}},
      {"return", {"key down Return", "key up Return"}},
      {"fn+alt+f4", {"key down Alt_L", "key down F4 [alt]", "key up F4 [alt]", "key up Alt_L"}},
  };
  for (const Case& c : cases) {
    input.clearEvents();
    start = clock.steadyNow();
    run(ActionType::Kind::pressShortcut, {{"keys", c.keys}});
    EXPECT_EQ(input.descriptions(), c.events) << c.keys;
    EXPECT_EQ(clock.steadyNow(), start);  // no pauses
  }
  // Blank text or an empty array is missingInput, and two non-modifier keys are rejected.
  EXPECT_EQ(failure(ActionType::Kind::pressShortcut, {{"keys", " \n"}}).kind(), ExecutorError::Kind::missingInput);
  EXPECT_EQ(failure(ActionType::Kind::pressShortcut, {{"keys", "[]"}}).kind(), ExecutorError::Kind::missingInput);
  EXPECT_EQ(failure(ActionType::Kind::pressShortcut, {{"keys", "a+b"}}).message(), executor_texts::shortcutSecondKey);
}

// ---- Scrolling -----------------------------------------------------------------------------

const std::string kArea = R"({"x":0,"y":0,"width":500,"height":500})";  // 720 x 450 at the origin

// The pointer warps to the centre of the area, waits 150 ms, then posts one wheel event; a
// 450-point area scrolling down gives -10 and a 600-point area scrolling up gives +13.
TEST_F(ExecutorTest, ScrollMovesToTheCentreWaitsAndPostsOneWheelEvent) {
  const std::string height(keys::scrollAreaHeightPoints);
  run(ActionType::Kind::scrollUpDown,
      {{"direction", " Down "}, {"scrollArea", kArea}, {height, "450"}, {"bundleID", "Org.Files"}});
  EXPECT_EQ(timeline(), (Lines{"0 warp 360,225", "150 wheel -10"}));
  // The dispatch key comes from the lowercased bundle ID, or from the lowercased target when there
  // is none.
  EXPECT_EQ(diagnostics.count("bid:org.files"), 1);

  input.clearEvents();
  start = clock.steadyNow();
  run(ActionType::Kind::scrollUpDown, {{"direction", "up"}, {"scrollArea", kArea}, {height, "600"}}, "Files");
  EXPECT_EQ(timeline(), (Lines{"0 warp 360,225", "150 wheel +13"}));
  EXPECT_EQ(diagnostics.count("app:files"), 1);
  EXPECT_EQ(input.pointerLocation(), (platform::Point{360, 225}));
}

TEST_F(ExecutorTest, ScrollChecksFailBeforeAnyInput) {
  struct Case {
    Map parameters;
    std::string message;
  };
  // Direction is checked before length, so an unknown direction fails even with a line count;
  // without direction the quoted value is empty.
  const Case cases[] = {
      {{{"direction", "left"}, {"scrollArea", kArea}, {"scrollLineCount", "5"}},
       std::string(executor_texts::scrollDirectionPrefix) + "left\"."},
      {{{"scrollArea", kArea}}, std::string(executor_texts::scrollDirectionPrefix) + "\"."},
      {{{"direction", "up"}, {"scrollArea", kArea}},
       std::string(executor_texts::scrollStepFailedPrefix) + "No scroll length or line count."},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(ActionType::Kind::scrollUpDown, c.parameters).message(), c.message);
  // A missing scroll area is a coordinate error, not an ExecutorError.
  EXPECT_THROW(run(ActionType::Kind::scrollUpDown, {{"direction", "up"}, {"scrollLineCount", "5"}}),
               CoordinateResolverError);

  // Without a source the scroll fails on that first, before the bad direction "left" is noticed.
  input.setCanCreateSource(false);
  remake();
  EXPECT_EQ(failure(ActionType::Kind::scrollUpDown, {{"direction", "left"}, {"scrollArea", kArea}}).message(),
            executor_texts::scrollNoEventSource);
  EXPECT_TRUE(input.events().empty());
  // A scroll that fails its checks counts no dispatch.
  EXPECT_EQ(diagnostics.count("unknown"), 0);
}

// Calling the scroll primitive directly checks trust before the direction and, unlike gated
// actions, logs nothing.
TEST_F(ExecutorTest, ScrollPrimitiveChecksTrustFirst) {
  trust.setTrusted(false);
  try {
    executor->scroll("left", 1, 1, "", {});
    ADD_FAILURE() << "no error";
  } catch (const ExecutorError& e) {
    EXPECT_EQ(e.message(), executor_texts::scrollNotTrusted);
  }
  EXPECT_TRUE(logs.entries().empty());
}

// ---- Input that the system refuses, and stops ------------------------------------------------

TEST_F(ExecutorTest, RefusedEventsFailTheActionAndReleaseWhatIsHeld) {
  // Refuses the first event that matches, and no other.
  const auto refusedOnce = [](std::function<bool(const platform::InputEvent&)> matches) {
    // The flag sits in a shared_ptr so copies of the std::function share one "already refused"
    // state; it returns true only for the first matching event.
    return [matches = std::move(matches), refused = std::make_shared<bool>(false)](const platform::InputEvent& e) {
      if (*refused || !matches(e)) return false;
      return *refused = true;
    };
  };
  struct Case {
    const char* name;
    std::function<bool(const platform::InputEvent&)> refuse;
    ActionType type;
    Map parameters;
    std::string message;
    Lines events;
  };
  using K = platform::InputEvent::Kind;
  // Refused events are not recorded. A refused press or key still releases what is held, at the
  // last posted point (20,0 for the drag); a refused character stops typing before Return. In the
  // key-up cases the single recorded release must come from a later, accepted post.
  const Case cases[] = {
      {"click down", [](const auto& e) { return e.kind == K::mouseButton && e.down; }, ActionType::Kind::mouseLeftClick,
       {{"x", "1"}, {"y", "2"}}, std::string(executor_texts::pointerEventNotPosted), {"warp 1,2"}},
      {"third drag move", [](const auto& e) { return e.kind == K::mouseDragged && e.point.x == 30; },
       ActionType::Kind::mouseDragAndDrop, {{"fromX", "0"}, {"fromY", "0"}, {"toX", "100"}, {"toY", "0"}},
       std::string(executor_texts::pointerEventNotPosted),
       {"warp 0,0", "left down 0,0", "left drag 10,0", "left drag 20,0", "left up 20,0"}},
      {"typed character", [](const auto& e) { return e.kind == K::unicodeScalar && e.scalar == U'b'; },
       ActionType::Kind::typeText, {{"text", "abc"}, {"submit", "1"}}, std::string(executor_texts::keyboardEventNotPosted),
       {"text U+0061"}},
      {"shortcut key", [](const auto& e) { return e.kind == K::key && e.keyName == "t"; }, ActionType::Kind::pressShortcut,
       {{"keys", "cmd+shift+t"}}, std::string(executor_texts::keyboardEventNotPosted),
       {"key down Control_L", "key down Shift_L", "key up Shift_L", "key up Control_L"}},
      // A key-up refused once after its key-down: the key is still released.
      {"shortcut key-up", refusedOnce([](const auto& e) { return e.kind == K::key && !e.down && e.keyName == "t"; }),
       ActionType::Kind::pressShortcut, {{"keys", "cmd+shift+t"}}, std::string(executor_texts::keyboardEventNotPosted),
       {"key down Control_L", "key down Shift_L", "key down t [control+shift]", "key up t [control+shift]",
        "key up Shift_L", "key up Control_L"}},
      {"typed line feed key-up", refusedOnce([](const auto& e) { return e.kind == K::key && !e.down; }),
       ActionType::Kind::typeText, {{"text", "a\nb"}}, std::string(executor_texts::keyboardEventNotPosted),
       {"text U+0061", "key down Return", "key up Return"}},
      {"wheel", [](const auto& e) { return e.kind == K::scrollWheel; }, ActionType::Kind::scrollUpDown,
       {{"direction", "up"}, {"scrollArea", kArea}, {"scrollLineCount", "5"}},
       std::string(executor_texts::wheelEventNotPosted), {"warp 360,225"}},
  };
  // Each case replaces the refusal filter left by the one before it.
  for (const Case& c : cases) {
    input.clearEvents();
    input.setRefusal(c.refuse);
    const ExecutorError e = failure(c.type, c.parameters);
    EXPECT_EQ(e.kind(), ExecutorError::Kind::executionFailed) << c.name;
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(input.descriptions(), c.events) << c.name;
  }
  // The refused wheel event still counts as a dispatch to its target.
  EXPECT_EQ(diagnostics.count("unknown"), 1);
}

TEST_F(ExecutorTest, StopEndsPausesEarlyAndReleasesTheButton) {
  // Pauses follow the press and each move, so moves 10 and 20 pass, move 30 is posted, its pause
  // stops the drag, and the button is released there.
  StoppingSleeper stopAtFourthPause(clock, 4);  // hold, two moves, then the stop
  remake(&stopAtFourthPause);
  const ExecutorError drag =
      failure(ActionType::Kind::mouseDragAndDrop, {{"fromX", "0"}, {"fromY", "0"}, {"toX", "100"}, {"toY", "0"}});
  EXPECT_EQ(drag.message(), executor_texts::stoppedBeforeFinished);
  EXPECT_EQ(input.descriptions(), (Lines{"warp 0,0", "left down 0,0", "left drag 10,0", "left drag 20,0",
                                         "left drag 30,0", "left up 30,0"}));

  input.clearEvents();
  // The pause after "a" passes, "b" is posted and its pause stops typing, so neither "c" nor
  // Return is sent.
  StoppingSleeper stopAtSecondCharacter(clock, 2);
  remake(&stopAtSecondCharacter);
  EXPECT_EQ(failure(ActionType::Kind::typeText, {{"text", "abc"}, {"submit", "1"}}).message(),
            executor_texts::stoppedBeforeFinished);
  EXPECT_EQ(input.descriptions(), (Lines{"text U+0061", "text U+0062"}));  // no Return

  input.clearEvents();
  // The first pause is the wait before the wheel, so the scroll ends after the warp and counts no
  // dispatch.
  StoppingSleeper stopBeforeWheel(clock, 1);
  remake(&stopBeforeWheel);
  failure(ActionType::Kind::scrollUpDown, {{"direction", "up"}, {"scrollArea", kArea}, {"scrollLineCount", "5"}});
  EXPECT_EQ(input.descriptions(), (Lines{"warp 360,225"}));
  EXPECT_EQ(diagnostics.count("unknown"), 0);
}

// ---- Launch and shell ------------------------------------------------------------------------

TEST_F(ExecutorTest, LaunchPassesTargetAndTrimmedBundleText) {
  struct Case {
    Map parameters;
    std::string bundle;
  };
  // The bundle text is trimmed while the target is passed untrimmed; bundleID, when present, wins
  // over bundleIdentifier even if blank.
  const Case cases[] = {
      {{{"bundleID", " org.gnome.Nautilus "}}, "org.gnome.Nautilus"},
      {{{"bundleIdentifier", "org.x"}}, "org.x"},
      {{{"bundleID", "  "}, {"bundleIdentifier", "org.x"}}, ""},  // a present first key wins, even blank
      {{}, ""},
  };
  for (const Case& c : cases) {
    launcher.calls.clear();
    run(ActionType::Kind::launchApp, c.parameters, " Files ");
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0].target, " Files ");
    EXPECT_EQ(launcher.calls[0].bundleIdentifier, c.bundle);
  }
  // A launcher failure propagates with its own message.
  launcher.failure = ExecutorError::executionFailed("no way");
  EXPECT_EQ(failure(ActionType::Kind::launchApp, {}).message(), "no way");
}

TEST_F(ExecutorTest, ShellCommandsAndTheirReports) {
  ShellCommandExecutionReport attempt;
  attempt.mode = ShellCommandExecutionReport::Mode::background;
  attempt.exitStatus = 1;
  // The fake returns two attempt reports for the failing call; the command reaches the runner
  // trimmed.
  shell.reportsPerCall = {attempt, attempt};
  shell.failure = ExecutorError::executionFailed("exit 1");
  EXPECT_EQ(failure(ActionType::Kind::shellCommand, {{"command", "  false \n"}}).message(), "exit 1");
  EXPECT_EQ(shell.commands, (std::vector<std::string>{"false"}));

  shell.failure.reset();
  shell.reportsPerCall = {attempt};
  run(ActionType::Kind::shellCommand, {{"command", "true"}});
  const auto reports = executor->takeShellCommandReports();
  // Reports accumulate across calls, including the failed one: two from the first call and one
  // from the second; taking them empties the store.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].command, "false");
  EXPECT_EQ(reports[2].command, "true");
  EXPECT_TRUE(executor->takeShellCommandReports().empty());

  // A blank command is rejected before the runner, so the runner still has two commands.
  const ExecutorError blank = failure(ActionType::Kind::shellCommand, {{"command", " \t\n"}});
  EXPECT_EQ(blank.kind(), ExecutorError::Kind::missingInput);
  EXPECT_EQ(blank.message(), executor_texts::commandMissing);
  EXPECT_EQ(shell.commands.size(), 2u);
}

// A command line can carry a password or a token; the journal keeps what it is given for
// good, so neither a command nor its output reaches the log, whether it succeeds or fails.
TEST_F(ExecutorTest, ShellCommandsLeaveNothingInTheSystemLog) {
  // Neither a successful command with output nor a failing one produces any log entry.
  ShellCommandExecutionReport attempt;
  attempt.standardOutput = "secret output";
  shell.reportsPerCall = {attempt};
  run(ActionType::Kind::shellCommand, {{"command", "curl -H 'Authorization: Bearer s3cret' x"}});
  shell.failure = ExecutorError::executionFailed("exit 1");
  (void)failure(ActionType::Kind::shellCommand, {{"command", "echo s3cret > pw"}});
  EXPECT_EQ(shell.commands.size(), 2u);
  EXPECT_TRUE(logs.entries().empty());
}

}  // namespace
}  // namespace kestrune
