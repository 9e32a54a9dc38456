/*
 * Keeps the test's displays in one map from identifier to bounds behind a mutex, so each change is
 * seen whole on any thread.
 */
#include "platform/fake/fake_display.h"

namespace kestrune::platform {

void FakeDisplay::setMainDisplay(uint32_t id, Rect bounds) {
  std::lock_guard lock(mutex_);
  mainID_ = id;
  // The main display's bounds share the map, so a former main display stays as a further display.
  bounds_[id] = bounds;
}

void FakeDisplay::setDisplay(uint32_t id, Rect bounds) {
  std::lock_guard lock(mutex_);
  bounds_[id] = bounds;
}

void FakeDisplay::clear() {
  std::lock_guard lock(mutex_);
  // Identifier 0 means no display, so mainDisplay() then returns empty bounds.
  mainID_ = 0;
  bounds_.clear();
}

uint32_t FakeDisplay::mainDisplayID() {
  std::lock_guard lock(mutex_);
  return mainID_;
}

Rect FakeDisplay::displayBounds(uint32_t displayID) {
  std::lock_guard lock(mutex_);
  const auto it = bounds_.find(displayID);
  return it == bounds_.end() ? Rect{} : it->second;
}

}  // namespace kestrune::platform
