#include "app/model/stop_controller.h"

#include <utility>

namespace kestrune {

StopController::StopController(EventLoop& loop, StopControlSurface& surface) : loop_(loop), surface_(surface) {}

StopController::~StopController() = default;

void StopController::show(const std::shared_ptr<StopControlOwner>& owner) {
  if (!owner) return;
  loop_.post(lifetime_.guard([this, weak = std::weak_ptr<StopControlOwner>(owner), identity = owner.get()] {
    applyShow(weak, identity);
  }));
}

void StopController::hide(const StopControlOwner* owner) {
  // Only the address travels: the owner may be gone by the time the GUI thread looks.
  loop_.post(lifetime_.guard([this, owner] { applyHide(owner); }));
}

bool StopController::hasLiveOwner() const { return !activeOwner_.expired(); }

void StopController::applyShow(std::weak_ptr<StopControlOwner> owner, const StopControlOwner* identity) {
  activeOwner_ = std::move(owner);
  activeIdentity_ = identity;
  if (surface_.isPresented()) return;
  surface_.present(lifetime_.guard([this] { stopNow(); }));
}

void StopController::applyHide(const StopControlOwner* identity) {
  const bool ownerGone = activeOwner_.expired();
  if (!ownerGone && activeIdentity_ != identity) return;
  if (ownerGone && activeIdentity_ == nullptr && !surface_.isPresented()) return;
  activeOwner_.reset();
  activeIdentity_ = nullptr;
  if (surface_.isPresented()) surface_.remove();
}

void StopController::stopNow() {
  // The stop ends the run, and the run's end hides the control; the click itself removes nothing.
  if (std::shared_ptr<StopControlOwner> owner = activeOwner_.lock()) owner->stopRun();
}

}  // namespace kestrune
