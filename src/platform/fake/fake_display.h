#pragma once

// A display back end for tests: the main display and any further displays are set by the test
// and may be changed between calls; with nothing set there is no display at all.

#include <map>
#include <mutex>

#include "platform/display.h"

namespace kestrune::platform {

class FakeDisplay : public Display {
 public:
  FakeDisplay() = default;
  // A main display with the given identifier and bounds.
  FakeDisplay(uint32_t mainID, Rect bounds) { setMainDisplay(mainID, bounds); }

  // Sets (or replaces) the main display and its bounds.
  void setMainDisplay(uint32_t id, Rect bounds);
  // Adds or replaces a display that is not the main one.
  void setDisplay(uint32_t id, Rect bounds);
  // Removes every display.
  void clear();

  uint32_t mainDisplayID() override;
  Rect displayBounds(uint32_t displayID) override;

 private:
  std::mutex mutex_;
  uint32_t mainID_ = 0;
  std::map<uint32_t, Rect> bounds_;
};

}  // namespace kestrune::platform
