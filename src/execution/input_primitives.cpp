// The input primitives of the executor: clicks, drags, typing, shortcuts and scrolling, each a
// fixed sequence of posted events and pauses.
//
// Every event that cannot be posted fails the action (it is never skipped silently), and no
// failure or stop leaves a mouse button or a key held down.

#include <chrono>

#include "execution/executor_error.h"
#include "execution/executor_texts.h"
#include "execution/scroll_step.h"
#include "execution/system_executor.h"
#include "foundation/text.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using platform::InputEventSource;
using platform::ModifierFlags;
using platform::MouseButton;

// A drag holds for kDragHold, then posts kDragSteps moves, each followed by kDragStep, so it
// pauses 80 + 10 × 16 = 240 ms in all; typing pauses after every scalar.
constexpr Duration kDoubleClickGap = 80ms;
constexpr Duration kDragHold = 80ms;
constexpr Duration kDragStep = 16ms;
constexpr int kDragSteps = 10;
constexpr Duration kTypingPause = 12ms;
constexpr Duration kScrollSettle = 150ms;

// Both throw executionFailed, and [[noreturn]] lets callers use them as the only branch of a
// refused post.
[[noreturn]] void failPointer() { throw ExecutorError::executionFailed(executor_texts::pointerEventNotPosted); }
[[noreturn]] void failKeyboard() { throw ExecutorError::executionFailed(executor_texts::keyboardEventNotPosted); }

// A key-up that was refused is tried once more before the action fails: the key must not stay
// held.
void releaseKey(InputEventSource& source, std::string_view keyName, ModifierFlags flags) {
  // The first refusal already fails the action; the second post only tries to let the key go
  // before failKeyboard throws.
  if (source.postKey(keyName, false, flags)) return;
  (void)source.postKey(keyName, false, flags);
  failKeyboard();
}

void pressKey(InputEventSource& source, std::string_view keyName, ModifierFlags flags) {
  if (!source.postKey(keyName, true, flags)) failKeyboard();
  // The key-down must be accepted before any key-up is sent, so a refused down never leaves a key
  // held.
  releaseKey(source, keyName, flags);
}

// The executor's source, or a fresh one for this action alone.
struct BorrowedSource {
  // Holds the fresh source when one was made, so source stays valid only while this object is in
  // scope; callers keep it as a local for the whole action.
  std::unique_ptr<InputEventSource> owned;
  InputEventSource* source = nullptr;
};

BorrowedSource sourceFor(const std::unique_ptr<InputEventSource>& own, platform::Input& input) {
  BorrowedSource borrowed;
  if (own) {
    borrowed.source = own.get();
  } else {
    // The created source may be null; each caller checks source and throws its own no-source text.
    borrowed.owned = input.createEventSource();
    borrowed.source = borrowed.owned.get();
  }
  return borrowed;
}

}  // namespace

void SystemExecutor::pause(Duration d, std::stop_token stop) {
  // The sleeper returns false when a stop request ends the pause, which turns a stop into a thrown
  // failure at the next pause.
  if (!sleeper_.sleep(d, stop)) throw ExecutorError::executionFailed(executor_texts::stoppedBeforeFinished);
}

// ---- Pointer -------------------------------------------------------------------------------

platform::InputEventSource& SystemExecutor::pointerSource() {
  // Pointer actions use only the executor's own source and never create a fresh one, unlike typing
  // and shortcuts.
  if (!trust_.isProcessTrusted()) throw ExecutorError::executionFailed(executor_texts::accessibilityNotTrusted);
  if (!eventSource_) throw ExecutorError::executionFailed(executor_texts::pointerNoEventSource);
  return *eventSource_;
}

void SystemExecutor::click(MouseButton button, double x, double y) {
  InputEventSource& source = pointerSource();
  const Point at{x, y};
  // The pointer is moved first so that the button events land at the same point.
  if (!source.warpPointer(at)) failPointer();
  if (!source.postMouseButton(button, true, at, std::nullopt)) failPointer();
  if (!source.postMouseButton(button, false, at, std::nullopt)) failPointer();
}

void SystemExecutor::leftClick(double x, double y) { click(MouseButton::left, x, y); }
void SystemExecutor::rightClick(double x, double y) { click(MouseButton::right, x, y); }

void SystemExecutor::doubleClick(double x, double y, std::stop_token stop) {
  InputEventSource& source = pointerSource();
  const Point at{x, y};
  if (!source.warpPointer(at)) failPointer();
  for (int clickState = 1; clickState <= 2; ++clickState) {
    // The second click waits the gap and carries click state 2, so the pair can be read as a
    // double click; a stop during the gap throws between the clicks, after the first click's
    // button was already released.
    if (clickState == 2) pause(kDoubleClickGap, stop);
    if (!source.postMouseButton(MouseButton::left, true, at, clickState)) failPointer();
    if (!source.postMouseButton(MouseButton::left, false, at, clickState)) failPointer();
  }
}

void SystemExecutor::drag(double startX, double startY, double endX, double endY, std::stop_token stop) {
  InputEventSource& source = pointerSource();
  const Point start{startX, startY};
  const Point end{endX, endY};
  if (!source.warpPointer(start)) failPointer();
  if (!source.postMouseButton(MouseButton::left, true, start, std::nullopt)) failPointer();
  Point last = start;
  // From here the button is down, so any throw, a stop during a pause included, goes through the
  // catch that releases it.
  try {
    pause(kDragHold, stop);
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    for (int i = 1; i <= kDragSteps; ++i) {
      // t runs 0.1, 0.2 … 1.0, and the last step uses end exactly instead of a computed point.
      const double t = i / 10.0;
      const Point p = i == kDragSteps ? end : Point{start.x + dx * t, start.y + dy * t};
      if (!source.postMouseDragged(MouseButton::left, p)) failPointer();
      last = p;
      pause(kDragStep, stop);
    }
  } catch (...) {
    // Never leave the button held: release it where the pointer is.
    (void)source.postMouseButton(MouseButton::left, false, last, std::nullopt);
    throw;
  }
  // Reached only after every move was accepted, so end equals last here.
  if (!source.postMouseButton(MouseButton::left, false, end, std::nullopt)) failPointer();
}

// ---- Keyboard ------------------------------------------------------------------------------

void SystemExecutor::typeText(const std::string& typed, std::stop_token stop) {
  if (!trust_.isProcessTrusted()) throw ExecutorError::executionFailed(executor_texts::accessibilityNotTrusted);
  const BorrowedSource borrowed = sourceFor(eventSource_, input_);
  if (borrowed.source == nullptr) throw ExecutorError::executionFailed(executor_texts::typingNoEventSource);
  InputEventSource& source = *borrowed.source;
  const std::u32string scalars = text::toUTF32(typed);
  // Tab and line feed are keys of their own; everything else is typed as characters.
  std::u32string characters;
  for (char32_t scalar : scalars)
    if (scalar != U'\t' && scalar != U'\n') characters += scalar;
  // announceText receives the whole text at once, before any scalar is posted.
  source.announceText(characters);
  for (char32_t scalar : scalars) {
    if (scalar == U'\t') {
      pressKey(source, "Tab", {});
    } else if (scalar == U'\n') {
      pressKey(source, "Return", {});
    } else if (!source.postUnicodeScalar(scalar)) {
      failKeyboard();
    }
    // Each scalar, the last included, is followed by a pause; a stop there throws only after the
    // previous key was already released.
    pause(kTypingPause, stop);
  }
}

void SystemExecutor::pressReturn() {
  const BorrowedSource borrowed = sourceFor(eventSource_, input_);
  if (borrowed.source == nullptr) throw ExecutorError::executionFailed(executor_texts::returnNoEventSource);
  pressKey(*borrowed.source, "Return", {});
}

void SystemExecutor::postKeyboardShortcut(const std::string& shortcut) {
  if (!trust_.isProcessTrusted()) throw ExecutorError::executionFailed(executor_texts::accessibilityNotTrusted);
  const BorrowedSource borrowed = sourceFor(eventSource_, input_);
  if (borrowed.source == nullptr) throw ExecutorError::executionFailed(executor_texts::shortcutNoEventSource);
  // Parsing comes after the trust and source checks, so a malformed shortcut without trust reports
  // the trust failure.
  const KeyboardShortcutSpec combo = KeyboardShortcutSpec::parse(shortcut);
  InputEventSource& source = *borrowed.source;

  std::size_t held = 0;  // modifiers pressed so far, released in reverse order on every path
  bool keyHeld = false;  // the key itself, released first
  // Releases whatever is still down, the key first and then the modifiers in reverse order of
  // pressing; refusals are ignored here because a failure is already being reported.
  auto releaseHeld = [&] {
    if (keyHeld) (void)source.postKey(combo.keyName, false, combo.flags());
    keyHeld = false;
    while (held > 0) {
      --held;
      (void)source.postKey(platform::modifierKeyName(combo.modifiers[held]), false, {});
    }
  };
  try {
    for (platform::ModifierKey modifier : combo.modifiers) {
      if (!source.postKey(platform::modifierKeyName(modifier), true, {})) failKeyboard();
      ++held;
    }
    if (!source.postKey(combo.keyName, true, combo.flags())) failKeyboard();
    keyHeld = true;
    if (!source.postKey(combo.keyName, false, combo.flags())) failKeyboard();
    keyHeld = false;
  } catch (...) {
    releaseHeld();
    throw;
  }
  // Modifiers are released last-pressed first. If one is refused, held has already been
  // decremented, so releaseHeld lets go only of those pressed before it, and then the action
  // fails.
  while (held > 0) {
    --held;
    if (!source.postKey(platform::modifierKeyName(combo.modifiers[held]), false, {})) {
      releaseHeld();
      failKeyboard();
    }
  }
}

// ---- Scrolling -----------------------------------------------------------------------------

void SystemExecutor::scroll(std::string_view direction, double x, double y, const std::string& instructionText,
                            const ParameterMap& parameters, std::stop_token stop) {
  if (!trust_.isProcessTrusted()) throw ExecutorError::executionFailed(executor_texts::scrollNotTrusted);
  if (!eventSource_) throw ExecutorError::executionFailed(executor_texts::scrollNoEventSource);
  AdaptiveScrollStep step;
  try {
    // The step computation's own error is rethrown as executionFailed, with its description after
    // the prefix.
    step = computeAdaptiveScrollStep(direction, parameters);
  } catch (const AdaptiveScrollStepError& e) {
    throw ExecutorError::executionFailed(std::string(executor_texts::scrollStepFailedPrefix) + e.description());
  }
  // A step of zero lines is reported as a bad direction, with the direction text quoted.
  if (step.lines == 0)
    throw ExecutorError::executionFailed(std::string(executor_texts::scrollDirectionPrefix) + std::string(direction) +
                                         std::string(executor_texts::scrollDirectionSuffix));
  const std::string targetKey = scrollDispatchKey(instructionText, parameters);
  if (!eventSource_->warpPointer(Point{x, y})) failPointer();
  pause(kScrollSettle, stop);
  const bool posted = eventSource_->postScrollWheel(step.lines);
  // The count and time are noted once the wheel post was attempted, whether or not it was
  // accepted; a stop during the settle pause or a refused warp notes nothing.
  diagnostics_.bumpCounters(targetKey);
  if (!posted) throw ExecutorError::executionFailed(executor_texts::wheelEventNotPosted);
}

}  // namespace kestrune
