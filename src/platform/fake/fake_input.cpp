/*
 * Records input for tests. Each event source that FakeInput creates builds an InputEvent stamped
 * with its creation number and hands it to post. post adds the clock time, applies the refusal
 * test and, for pointer events, moves the pointer location before appending the event. describe
 * renders an event as short text for comparing whole sequences. Sources hold a reference to their
 * FakeInput, so it must outlive them.
 */
#include "platform/fake/fake_input.h"

#include <cmath>

#include "foundation/numbers.h"

namespace kestrune::platform {
namespace {

// Whole numbers print without a fraction, so 10.0 gives "10", and the 1e15 bound keeps the cast to
// long long in range. Fractions, infinities and NaN take the shortest decimal text, for example
// "12.5".
std::string coordinate(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
    return numbers::integerText(static_cast<long long>(v));
  return numbers::shortestDecimalText(v);
}

std::string pointText(Point p) { return coordinate(p.x) + "," + coordinate(p.y); }

std::string flagsText(ModifierFlags flags) {
  std::string out;
  // Always printed in the fixed order control, alt, shift, and only these three keys are printed.
  for (ModifierKey key : {ModifierKey::control, ModifierKey::alt, ModifierKey::shift}) {
    if (!flags.contains(key)) continue;
    if (!out.empty()) out += '+';
    out += key == ModifierKey::control ? "control" : key == ModifierKey::alt ? "alt" : "shift";
  }
  return out;
}

std::string scalarText(char32_t scalar) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string digits;
  // Builds hex digits from the low end, padded to at least four: 0x61 gives "0061", and 0x1F600
  // gives "1F600".
  for (auto v = static_cast<std::uint32_t>(scalar); v != 0 || digits.size() < 4; v >>= 4)
    digits.insert(digits.begin(), hex[v & 0xF]);
  return "U+" + digits;
}

}  // namespace

std::string InputEvent::describe() const {
  // Only two buttons are named: anything but left is described as right.
  const char* buttonName = button == MouseButton::left ? "left" : "right";
  switch (kind) {
    case Kind::warp: return "warp " + pointText(point);
    case Kind::mouseButton: {
      std::string out = std::string(buttonName) + (down ? " down " : " up ") + pointText(point);
      if (clickState) out += " click " + numbers::integerText(static_cast<long long>(*clickState));
      return out;
    }
    case Kind::mouseDragged: return std::string(buttonName) + " drag " + pointText(point);
    case Kind::key: {
      std::string out = std::string("key ") + (down ? "down " : "up ") + keyName;
      if (!flags.empty()) out += " [" + flagsText(flags) + "]";
      return out;
    }
    case Kind::unicodeScalar: return "text " + scalarText(scalar);
    case Kind::scrollWheel:
      // Positive counts get an explicit '+', negative ones carry '-' from the number, and zero has
      // no sign.
      return "wheel " + std::string(lines > 0 ? "+" : "") + numbers::integerText(static_cast<long long>(lines));
  }
  return "";
}

class FakeInputEventSource final : public InputEventSource {
 public:
  FakeInputEventSource(FakeInput& owner, int id) : owner_(owner), id_(id) {}

  bool warpPointer(Point to) override {
    InputEvent e = make(InputEvent::Kind::warp);
    e.point = to;
    return owner_.post(std::move(e));
  }
  bool postMouseButton(MouseButton button, bool down, Point at, std::optional<int> clickState) override {
    InputEvent e = make(InputEvent::Kind::mouseButton);
    e.button = button;
    e.down = down;
    e.point = at;
    e.clickState = clickState;
    return owner_.post(std::move(e));
  }
  bool postMouseDragged(MouseButton held, Point to) override {
    InputEvent e = make(InputEvent::Kind::mouseDragged);
    e.button = held;
    e.point = to;
    return owner_.post(std::move(e));
  }
  bool postKey(std::string_view keyName, bool down, ModifierFlags flags) override {
    InputEvent e = make(InputEvent::Kind::key);
    e.keyName = std::string(keyName);
    e.down = down;
    e.flags = flags;
    return owner_.post(std::move(e));
  }
  bool postUnicodeScalar(char32_t scalar) override {
    InputEvent e = make(InputEvent::Kind::unicodeScalar);
    e.scalar = scalar;
    return owner_.post(std::move(e));
  }
  bool postScrollWheel(std::int32_t lines) override {
    InputEvent e = make(InputEvent::Kind::scrollWheel);
    e.lines = lines;
    return owner_.post(std::move(e));
  }

 private:
  InputEvent make(InputEvent::Kind kind) const {
    InputEvent e;
    e.kind = kind;
    e.source = id_;
    return e;
  }
  FakeInput& owner_;
  int id_;
};

std::unique_ptr<InputEventSource> FakeInput::createEventSource() {
  std::lock_guard lock(mutex_);
  if (!canCreateSource_) return nullptr;
  // Numbers start at 1 and count only sources actually created, so a refused creation does not
  // advance them.
  return std::make_unique<FakeInputEventSource>(*this, ++sourcesCreated_);
}

std::optional<Point> FakeInput::pointerLocation() {
  std::lock_guard lock(mutex_);
  return location_;
}

void FakeInput::setCanCreateSource(bool can) {
  std::lock_guard lock(mutex_);
  canCreateSource_ = can;
}

void FakeInput::setRefusal(std::function<bool(const InputEvent&)> refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = std::move(refuse);
}

void FakeInput::setPointerLocation(std::optional<Point> location) {
  std::lock_guard lock(mutex_);
  location_ = location;
}

std::vector<InputEvent> FakeInput::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeInput::descriptions() const {
  std::vector<std::string> out;
  // events() copies under the lock, so describe runs without it.
  for (const InputEvent& e : events()) out.push_back(e.describe());
  return out;
}

int FakeInput::sourcesCreated() const {
  std::lock_guard lock(mutex_);
  return sourcesCreated_;
}

void FakeInput::clearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool FakeInput::post(InputEvent event) {
  // The time is stamped before the refusal test, so the refusal function can look at it.
  event.time = clock_.steadyNow();
  std::lock_guard lock(mutex_);
  // refuse_ runs with mutex_ held, so it must not call FakeInput methods that lock. A refused
  // event leaves both the log and the pointer location unchanged.
  if (refuse_ && refuse_(event)) return false;
  // The pointer follows every pointer event, as it does on a real display.
  if (event.kind == InputEvent::Kind::warp || event.kind == InputEvent::Kind::mouseButton ||
      event.kind == InputEvent::Kind::mouseDragged)
    location_ = event.point;
  events_.push_back(std::move(event));
  return true;
}

bool FakeAccessibilityTrust::isProcessTrusted() {
  std::lock_guard lock(mutex_);
  // Every check counts, whatever the answer.
  ++checks_;
  return trusted_;
}

void FakeAccessibilityTrust::setTrusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

int FakeAccessibilityTrust::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

}  // namespace kestrune::platform
