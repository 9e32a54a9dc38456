// Synthetic input through the executor and the X11 back end, against real GTK 3 and Qt 6
// windows on the virtual desktop of scripts/desktop-session. Each fixture prints what reached
// it; the tests read that back. Keyboard layout and Caps Lock are put back after every test,
// since other desktop tests share the display, and the keymap must be back to its state from
// before typing once the spare-key bindings have lapsed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <ostream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "execution/executor_error.h"
#include "execution/system_executor.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "foundation/parameter_keys.h"
#include "platform/fake/fake_input.h"
#include "platform/x11/x11_display.h"
#include "platform/atspi/atspi_accessibility.h"
#include "platform/x11/x11_input.h"
#include "support/execution_fakes.h"
#include "support/fixture_app.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FixtureApp;


std::string keymapText() { return testing::commandOutput("xmodmap -pke"); }
bool capsLockOn() { return testing::commandOutput("xset q").find("Caps Lock:   on") != std::string::npos; }

// Waits up to `limit` for the keymap to equal `expected`.
bool keymapBecomes(const std::string& expected, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (keymapText() == expected) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

int numberAfter(const std::string& line, const std::string& prefix) {
  return static_cast<int>(numbers::parseNumberText(line.substr(prefix.size())).value_or(-1));
}

// Counts the keymap changes that the server announces from its creation on. One change reaches
// every keyboard device once, and the core keyboard again whenever it takes over a device's
// keymap; the fewest notices of any one device is the number of changes.
class KeymapChangeCounter {
 public:
  KeymapChangeCounter() : dpy_(XOpenDisplay(nullptr)) {
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (dpy_ == nullptr || !XkbQueryExtension(dpy_, &opcode, &eventBase_, &errorBase, &major, &minor)) return;
    XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(dpy_, False);
    ready_ = true;
  }
  ~KeymapChangeCounter() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  KeymapChangeCounter(const KeymapChangeCounter&) = delete;
  KeymapChangeCounter& operator=(const KeymapChangeCounter&) = delete;

  bool ready() const { return ready_; }
  int count() {
    XSync(dpy_, False);
    while (XPending(dpy_) > 0) {
      XkbEvent event{};
      XNextEvent(dpy_, &event.core);
      if (event.type == eventBase_ && event.any.xkb_type == XkbMapNotify) ++perDevice_[event.any.device];
    }
    int fewest = 0;
    for (const auto& [device, n] : perDevice_) fewest = fewest == 0 ? n : std::min(fewest, n);
    return fewest;
  }

 private:
  ::Display* dpy_;
  int eventBase_ = 0;
  bool ready_ = false;
  std::map<unsigned, int> perDevice_;
};

struct Toolkit {
  const char* name;
  std::string (*path)();
};

void PrintTo(const Toolkit& toolkit, std::ostream* os) { *os << toolkit.name; }

const Toolkit kToolkits[] = {{"gtk", &testing::inputGtkFixturePath}, {"qt", &testing::inputQtFixturePath}};

class X11InputDesktopTest : public ::testing::TestWithParam<Toolkit> {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
    const std::string path = GetParam().path();
    if (path.empty()) GTEST_SKIP() << GetParam().name << " fixture not built";
    keymapBefore_ = keymapText();
    ASSERT_FALSE(keymapBefore_.empty());
    app_ = std::make_unique<FixtureApp>(std::vector<std::string>{path});
    ASSERT_TRUE(app_->started());
    const auto boxes = app_->waitUntilReady(15s);
    ASSERT_TRUE(boxes) << GetParam().name << " fixture did not come up";
    boxes_ = *boxes;
    for (const char* name : {"button", "entry", "slider", "list"}) ASSERT_TRUE(boxes_.count(name)) << name;
    executor_ =
        std::make_unique<SystemExecutor>(SystemExecutor::Services{*input_, *display_, trust_, launcher_, shell_});
    ASSERT_TRUE(executor_->hasEventSource());
  }

  void TearDown() override {
    executor_.reset();  // hands every spare keycode back
    app_.reset();
    if (capsLockOn()) testing::runCommand("xdotool key Caps_Lock");
    if (layoutChanged_) {
      EXPECT_TRUE(testing::runCommand("setxkbmap us"));
    }
    if (!keymapBefore_.empty()) {
      EXPECT_EQ(keymapText(), keymapBefore_) << "keymap not restored";
    }
  }

  const FixtureApp::Box& box(const std::string& name) { return boxes_.at(name); }

  // The last number the fixture reports after the prefix: waits for the first report, however
  // late a busy fixture gives it, then reads every later one.
  std::optional<int> lastReported(const std::string& prefix) {
    std::optional<int> last;
    const auto reported = [&](const std::string& l) {
      if (l.rfind(prefix, 0) == 0) last = numberAfter(l, prefix);
      return last.has_value();
    };
    app_->waitForLine(reported, 10s);
    for (const std::string& l : app_->takeLines(1s)) reported(l);
    return last;
  }

  // Clicks into the entry (focusing it), selects all of it and types the text; true when the
  // entry then reads exactly that text.
  ::testing::AssertionResult replaceEntryText(const std::string& text) {
    const FixtureApp::Box& entry = box("entry");
    executor_->leftClick(entry.centreX(), entry.centreY());
    if (!focused_) {
      if (!app_->waitForLine([](const std::string& l) { return l == "entry focused"; }, 10s))
        return ::testing::AssertionFailure() << "the click did not focus the entry; the fixture said "
                                             << ::testing::PrintToString(app_->allLines());
      focused_ = true;
    }
    std::this_thread::sleep_for(100ms);
    // Select all and delete, until the fixture reports an empty entry. A Qt application sometimes
    // drops a shortcut that arrives while it still reloads the keymap after the spare keycodes
    // were handed back; this helper prepares the field, so it tries again rather than fail there.
    for (int attempt = 0; attempt < 3; ++attempt) {
      executor_->postKeyboardShortcut("cmd+a");
      std::this_thread::sleep_for(50ms);
      executor_->postKeyboardShortcut("backspace");
      if (app_->waitForLine([](const std::string& l) { return l == "entry "; }, 5s)) break;
    }
    app_->takeLines(50ms);
    // The fixture's report of every change is read while the text is typed: a fixture blocked
    // on a full pipe would take in the keys only later, under a keymap changed since.
    auto typing = std::async(std::launch::async, [&] { executor_->typeText(text); });
    const std::string wanted = "entry " + text;
    std::string last = "(nothing)";
    const bool read = app_->waitForLine(
        [&](const std::string& l) {
          if (l.rfind("entry ", 0) == 0) last = l;
          return l == wanted;
        },
        15s + 50ms * static_cast<int>(text.size())).has_value();
    typing.get();
    if (read) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "entry never read \"" << text << "\"; last: " << last;
  }

  std::unique_ptr<platform::Input> input_ = platform::createX11Input();
  std::unique_ptr<platform::Display> display_ = platform::createX11Display();
  platform::FakeAccessibilityTrust trust_{true};
  testing::FakeAppLauncher launcher_;
  testing::FakeShellCommandRunner shell_;
  std::unique_ptr<FixtureApp> app_;
  std::map<std::string, FixtureApp::Box> boxes_;
  std::unique_ptr<SystemExecutor> executor_;
  std::string keymapBefore_;
  bool layoutChanged_ = false;
  bool focused_ = false;
};

TEST_P(X11InputDesktopTest, LeftClickAndDoubleClickOnAButton) {
  const FixtureApp::Box& button = box("button");
  executor_->leftClick(button.centreX(), button.centreY());
  EXPECT_TRUE(app_->waitForLine([](const std::string& l) { return l == "button clicked"; }, 5s));
  std::this_thread::sleep_for(600ms);  // the next press must not count as the second click
  app_->takeLines(10ms);
  executor_->doubleClick(button.centreX(), button.centreY());
  EXPECT_TRUE(app_->waitForLine([](const std::string& l) { return l == "button double-click"; }, 5s));
}

TEST_P(X11InputDesktopTest, RightClickOpensTheContextMenu) {
  const FixtureApp::Box& entry = box("entry");
  executor_->rightClick(entry.centreX(), entry.centreY());
  EXPECT_TRUE(app_->waitForLine([](const std::string& l) { return l == "menu shown"; }, 5s));
  executor_->postKeyboardShortcut("escape");
}

TEST_P(X11InputDesktopTest, DragMovesTheSlider) {
  const FixtureApp::Box& slider = box("slider");
  // From the knob at the left end (value 0) to three quarters of the way.
  const double y = slider.centreY();
  executor_->drag(slider.x + 6, y, slider.x + slider.width * 0.75, y);
  const std::optional<int> last = lastReported("slider ");
  ASSERT_TRUE(last) << "the slider never moved";
  EXPECT_GE(*last, 60);
  EXPECT_LE(*last, 85);
}

TEST_P(X11InputDesktopTest, WheelScrollsTheList) {
  const FixtureApp::Box& list = box("list");
  const ParameterMap parameters{
      {std::string(keys::scrollAreaHeightPoints), numbers::integerText(static_cast<long long>(list.height))}};
  executor_->scroll("down", list.centreX(), list.centreY(), "scroll the list", parameters);
  const std::optional<int> down = lastReported("scroll ");
  ASSERT_TRUE(down) << "the list did not scroll";
  // A good part of the area's height, and never so far that rows go unseen. The toolkits
  // differ about twofold in how far one notch goes (GTK about 90 pixels here, Qt three rows).
  RecordProperty("scrolled_down", *down);
  EXPECT_GE(*down, list.height / 3);
  EXPECT_LE(*down, list.height);
  executor_->scroll("up", list.centreX(), list.centreY(), "scroll the list", parameters);
  const std::optional<int> up = lastReported("scroll ");
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, 0);
}

TEST_P(X11InputDesktopTest, SelectAllThenTypingReplacesTheEntryText) {
  EXPECT_TRUE(replaceEntryText("replaced"));
}

TEST_P(X11InputDesktopTest, TypesUnicodeTextExactly) {
  const std::string text = "aé€中😀 ✓";
  ASSERT_TRUE(replaceEntryText("x"));
  const std::string keymapBeforeTyping = keymapText();
  EXPECT_TRUE(replaceEntryText(text));
  EXPECT_TRUE(keymapBecomes(keymapBeforeTyping, 15s)) << "spare keycodes not handed back";
  // Mixed text with letters in both cases, digits, punctuation and characters of no key.
  EXPECT_TRUE(replaceEntryText("Hello, Wörld! 42 <>{} ÆØÅ ñ ß Ωμ дЖ"));
  EXPECT_TRUE(keymapBecomes(keymapBeforeTyping, 15s)) << "spare keycodes not handed back";
}

// A stop in the middle of typing ends the action with a failure; the characters typed on spare
// keycodes until then still get their keycodes handed back.
TEST_P(X11InputDesktopTest, StoppedTypingStillHandsTheSpareKeycodesBack) {
  ASSERT_TRUE(replaceEntryText("x"));
  const std::string keymapBeforeTyping = keymapText();
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  try {
    executor_->typeText("€中😀✓éü€中😀✓éü€中😀✓éü€中😀✓éü", stop.get_token());
    ADD_FAILURE() << "typing was not stopped";
  } catch (const ExecutorError& e) {
    EXPECT_EQ(e.kind(), ExecutorError::Kind::executionFailed);
  }
  EXPECT_NE(keymapText(), keymapBeforeTyping) << "no spare keycode was in use when the stop came";
  EXPECT_TRUE(keymapBecomes(keymapBeforeTyping, 15s)) << "spare keycodes not handed back";
}

// Every keymap change makes every client read the keymap again (the window manager too, which
// then lags behind): characters without a key are bound many at a time and reset together.
TEST_P(X11InputDesktopTest, ManyCharactersWithoutAKeyChangeTheKeymapRarely) {
  ASSERT_TRUE(replaceEntryText("x"));
  const std::string keymapBeforeTyping = keymapText();
  const std::string fullKeymapBefore = testing::commandOutput("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null");
  // 300 characters of no key, 140 different ones, some repeated at once and some later.
  std::u32string text;
  for (char32_t i = 0; i < 300; ++i) text += static_cast<char32_t>(0x4E00 + (i * 11) % 140);
  KeymapChangeCounter changes;
  ASSERT_TRUE(changes.ready());
  EXPECT_TRUE(replaceEntryText(text::fromUTF32(text)));
  EXPECT_TRUE(keymapBecomes(keymapBeforeTyping, 15s)) << "spare keycodes not handed back";
  const int made = changes.count();
  EXPECT_LE(made, 36);
  EXPECT_GT(made, 0);
  // Keys between the spare ones were sent along unchanged: nothing else of the keymap moved.
  EXPECT_EQ(testing::commandOutput("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null"), fullKeymapBefore);
}

TEST_P(X11InputDesktopTest, TypesUnicodeTextExactlyUnderAGermanLayout) {
  layoutChanged_ = true;
  ASSERT_TRUE(testing::runCommand("setxkbmap de"));
  std::this_thread::sleep_for(300ms);  // let the application take in the new keymap
  const std::string keymapBeforeTyping = keymapText();
  // y and z trade places, and @ [ ] { } sit on AltGr under this layout.
  EXPECT_TRUE(replaceEntryText("aé€中😀 ✓ yz @[]{} ÄÖÜß"));
  EXPECT_TRUE(keymapBecomes(keymapBeforeTyping, 15s)) << "spare keycodes not handed back";
}

TEST_P(X11InputDesktopTest, TypesUnicodeTextExactlyWithCapsLockOn) {
  ASSERT_TRUE(testing::runCommand("xdotool key Caps_Lock"));
  ASSERT_TRUE(capsLockOn());
  const std::string keymapBeforeTyping = keymapText();
  EXPECT_TRUE(replaceEntryText("aé€中😀 ✓ Ab"));
  EXPECT_TRUE(capsLockOn()) << "Caps Lock not locked again";
  EXPECT_TRUE(keymapBecomes(keymapBeforeTyping, 15s)) << "spare keycodes not handed back";
}

INSTANTIATE_TEST_SUITE_P(Toolkits, X11InputDesktopTest, ::testing::ValuesIn(kToolkits),
                         [](const ::testing::TestParamInfo<Toolkit>& info) { return std::string(info.param.name); });

// A display without the XTEST extension (a second X server of our own): no event source, not
// trusted, and the executor's input actions fail; the pointer location can still be read.
// -noreset: this server has no lasting client, and one that resets whenever its last client leaves
// refuses connections for a moment each time, which the back ends' short connections would hit.
TEST(X11InputAvailabilityDesktopTest, NoXTestMeansNoEventSource) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  FixtureApp server({"/usr/bin/Xvfb", "-displayfd", "1", "-extension", "XTEST", "-noreset", "-nolisten", "tcp",
                     "-screen", "0", "640x480x24"});
  ASSERT_TRUE(server.started());
  const auto number = server.waitForLine([](const std::string& l) { return !l.empty(); }, 15s);
  ASSERT_TRUE(number) << "the second X server did not start";
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", (":" + *number).c_str(), 1);
  auto input = platform::createX11Input();
  auto trust = platform::createAtspiAccessibility();
  EXPECT_EQ(input->createEventSource(), nullptr);
  EXPECT_EQ(input->unavailable(), platform::Unavailable::noInputInjection);
  EXPECT_EQ(trust->unavailable(), platform::Unavailable::noInputInjection);
  EXPECT_FALSE(trust->isProcessTrusted());
  EXPECT_TRUE(input->pointerLocation());
  auto display = platform::createX11Display();
  testing::FakeAppLauncher launcher;
  testing::FakeShellCommandRunner shell;
  platform::FakeAccessibilityTrust trusted(true);
  SystemExecutor executor({*input, *display, trusted, launcher, shell});
  EXPECT_FALSE(executor.hasEventSource());
  EXPECT_THROW(executor.leftClick(10, 10), ExecutorError);
  EXPECT_THROW(executor.typeText("a"), ExecutorError);
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST(X11PointerLocationDesktopTest, ReadsWhereThePointerWasMoved) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the virtual desktop (scripts/desktop-session)";
  auto input = platform::createX11Input();
  auto source = input->createEventSource();
  ASSERT_NE(source, nullptr);
  for (const platform::Point p : {platform::Point{120, 340}, platform::Point{1700.4, 25.6}}) {
    ASSERT_TRUE(source->warpPointer(p));
    const auto at = input->pointerLocation();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, std::round(p.x));
    EXPECT_EQ(at->y, std::round(p.y));
  }
  // Points no X event can carry are refused, and the pointer stays.
  EXPECT_FALSE(source->warpPointer({1e9, 10}));
  EXPECT_FALSE(source->warpPointer({std::nan(""), 10}));
  EXPECT_EQ(input->pointerLocation(), (platform::Point{1700, 26}));
}

}  // namespace
}  // namespace kestrune
