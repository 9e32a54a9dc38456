#pragma once

// Input back end for tests: records every posted event with the time of a given clock, so a
// test can assert exact sequences and the pauses between events.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "platform/accessibility_trust.h"
#include "platform/input.h"

namespace kestrune::platform {

struct InputEvent {
  enum class Kind { warp, mouseButton, mouseDragged, key, unicodeScalar, scrollWheel };
  Kind kind = Kind::warp;
  SteadyTime time{};
  int source = 0;  // which event source posted it (1 for the first one created)
  Point point{};
  MouseButton button = MouseButton::left;
  bool down = false;
  std::optional<int> clickState;
  std::string keyName;
  ModifierFlags flags{};
  char32_t scalar = 0;
  std::int32_t lines = 0;

  // A compact description without time and source, for sequence tables:
  // "warp 10,20", "left down 10,20", "left up 10,20 click 2", "left drag 12.5,20",
  // "key down Control_L", "key up t [control+shift]", "text U+0061", "wheel -12".
  std::string describe() const;
};

class FakeInput final : public Input {
 public:
  explicit FakeInput(const Clock& clock) : clock_(clock) {}

  std::unique_ptr<InputEventSource> createEventSource() override;
  std::optional<Point> pointerLocation() override;

  // Whether createEventSource gives a source (default true).
  void setCanCreateSource(bool can);
  // Events for which refuse returns true are not posted and their call returns false, as if
  // the event could not be made.
  void setRefusal(std::function<bool(const InputEvent&)> refuse);
  void setPointerLocation(std::optional<Point> location);

  std::vector<InputEvent> events() const;
  std::vector<std::string> descriptions() const;
  int sourcesCreated() const;
  void clearEvents();

 private:
  friend class FakeInputEventSource;
  bool post(InputEvent event);

  const Clock& clock_;
  mutable std::mutex mutex_;
  bool canCreateSource_ = true;
  int sourcesCreated_ = 0;
  std::function<bool(const InputEvent&)> refuse_;
  std::optional<Point> location_;
  std::vector<InputEvent> events_;
};

class FakeAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit FakeAccessibilityTrust(bool trusted = true) : trusted_(trusted) {}
  bool isProcessTrusted() override;
  void setTrusted(bool trusted);
  int checks() const;

 private:
  mutable std::mutex mutex_;
  bool trusted_;
  int checks_ = 0;
};

}  // namespace kestrune::platform
