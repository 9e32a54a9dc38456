#include "platform/x11/error_trap.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kestrune::platform::x11 {

namespace {

// The traps alive in the process, oldest first. The handler runs on whatever thread reads an
// error off a connection; it looks the connection up here rather than in the reading thread's
// own state. Never held across an Xlib call.
struct Registry {
  std::mutex mutex;
  std::vector<ErrorTrap*> traps;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: handlers may run while the process ends
  return *r;
}

std::mutex installMutex;
std::atomic<XErrorHandler> previousHandler{nullptr};

int handleError(Display* display, XErrorEvent* event) {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.traps.rbegin(); it != r.traps.rend(); ++it) {
      if ((*it)->display() == display) {
        (*it)->count();
        return 0;
      }
    }
  }
  if (XErrorHandler previous = previousHandler.load(); previous != nullptr) return previous(display, event);
  return 0;
}

}  // namespace

// Other code may swap the process-wide handler for a moment and put back what it found, which
// can be an older one than ours: traps install ours again. One installer at a time, so the
// handler kept as "previous" is never our own.
void installErrorHandler() {
  std::lock_guard lock(installMutex);
  const XErrorHandler current = XSetErrorHandler(handleError);
  if (current != handleError && current != nullptr) previousHandler.store(current);
}

ErrorTrap::ErrorTrap(_XDisplay* display) : display_(display) {
  installErrorHandler();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  nested_ = std::any_of(r.traps.begin(), r.traps.end(), [&](const ErrorTrap* t) { return t->display_ == display; });
  r.traps.push_back(this);
}

ErrorTrap::~ErrorTrap() {
  // Errors of requests without a reply arrive later: collect them before the trap goes. An
  // enclosing trap of the same connection catches them at its own end instead.
  if (display_ != nullptr && !nested_) XSync(display_, False);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.traps.erase(std::find(r.traps.begin(), r.traps.end(), this));
}

bool ErrorTrap::failed() {
  if (display_ != nullptr) XSync(display_, False);
  return errors_.exchange(0) > 0;
}

}  // namespace kestrune::platform::x11
