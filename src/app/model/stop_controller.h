#pragma once

// The one Stop control of the process: shown while a run is active, removed when it ends, and its
// click stops the run of whoever showed it last. The control never keeps its owner alive: it
// holds the owner weakly and tells owners apart by identity.
//
// show and hide may be called from any thread (the run engine announces them from its own
// threads); they take effect on the GUI thread in the order they were called. The click arrives
// on the GUI thread.

#include <memory>

#include "app/model/desktop_presence.h"
#include "app/model/event_loop.h"
#include "app/model/lifetime.h"

namespace kestrune {

// Whose run the Stop control stops.
class StopControlOwner {
 public:
  virtual ~StopControlOwner() = default;
  virtual void stopRun() = 0;
};

class StopController {
 public:
  // Both must outlive the controller; built on the loop's thread.
  StopController(EventLoop& loop, StopControlSurface& surface);
  ~StopController();
  StopController(const StopController&) = delete;
  StopController& operator=(const StopController&) = delete;

  // Makes owner the active one (on every call) and shows the control unless it is shown.
  void show(const std::shared_ptr<StopControlOwner>& owner);
  // Removes the control when owner is the active one, or when the active owner is gone (a control
  // whose owner is gone could otherwise never be removed). Another owner's hide changes nothing.
  // Owners call it when they are destroyed, too.
  void hide(const StopControlOwner* owner);

  // What the GUI thread has taken in: the control's owner while it lives.
  bool hasLiveOwner() const;

 private:
  void applyShow(std::weak_ptr<StopControlOwner> owner, const StopControlOwner* identity);
  void applyHide(const StopControlOwner* identity);
  void stopNow();

  EventLoop& loop_;
  StopControlSurface& surface_;
  Lifetime lifetime_;
  // GUI thread only.
  std::weak_ptr<StopControlOwner> activeOwner_;
  const StopControlOwner* activeIdentity_ = nullptr;
};

}  // namespace kestrune
