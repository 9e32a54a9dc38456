/*
 * Turns each element's wanted facts into AT-SPI calls, sends them as one round over a pooled
 * connection, and stores each reply's value or error in the element's NodeFacts under that
 * element's mutex. AppView::fetch does the work in three stages. It first takes what the bulk read
 * knows. It then settles, without any call, every fact it can, and builds one message for each
 * fact that is left. Last, it parses the replies, which arrive in the order the calls were sent.
 * AtspiElement::need wraps fetch and reports the first error; AppView also keeps one element
 * object per reference and counts silent rounds to mark the application unresponsive.
 */
#include "platform/atspi/element_facts.h"

#include <algorithm>

namespace kestrune::platform::atspi {

namespace {
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = kComponentInterface;
constexpr const char* kAction = kActionInterface;
constexpr const char* kText = kTextInterface;
constexpr const char* kValue = kValueInterface;
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
}  // namespace

// unknownObject maps like gone here; fetch later remaps it for text and value. The return after
// the switch covers values outside the enum.
AXError errorFromCall(const std::string& errorName) {
  switch (classify(errorName)) {
    case CallFailure::noAnswer: return AXError::cannotComplete;
    case CallFailure::gone:
    case CallFailure::unknownObject: return AXError::invalidUIElement;
    case CallFailure::unsupported: return AXError::attributeUnsupported;
    case CallFailure::other: return AXError::failure;
  }
  return AXError::failure;
}

// fetch takes the element's mutex itself, so the lock here comes only after it returns. The scan
// runs in Fact order: wanting role and name when both failed gives the role's error.
AXError AtspiElement::need(uint32_t wanted) {
  app->fetch(*this, wanted);
  std::lock_guard lock(mutex);
  for (uint32_t f = 0; f < kFactCount; ++f) {
    if ((wanted & (1u << f)) && facts.error[f] != AXError::success) return facts.error[f];
  }
  return AXError::success;
}

std::shared_ptr<AtspiElement> AppView::element(const ObjectRef& ref) {
  // Bus names and object paths cannot contain a newline, so two different references never share a
  // key.
  std::string key = ref.bus + '\n' + ref.path;
  std::lock_guard lock(mutex_);
  auto& slot = interned_[key];
  // While anyone holds the element, every lookup of the reference gets the same object, so facts
  // read through one holder are seen by all.
  if (auto e = slot.lock()) return e;
  auto e = std::make_shared<AtspiElement>(shared_from_this(), ref);
  slot = e;
  // Drop the entries of elements nobody holds any more whenever the table has doubled.
  if (interned_.size() >= purgeAt_) {
    std::erase_if(interned_, [](const auto& kv) { return kv.second.expired(); });
    purgeAt_ = std::max<size_t>(1024, 2 * interned_.size());
  }
  return e;
}

void AppView::loadBulk() {
  // Without the bulk option or an application bus name, nothing is loaded, and the bulk lookups
  // below find nothing from it.
  if (!state->options.useBulkCache || bus.empty()) return;
  bulk_.load(state->pool, bus, static_cast<int>(state->options.bulkTimeout.count()));
}

// roleNames_ is filled only from successful GetLocalizedRoleName replies of elements whose role is
// known, so one element of a role saves the call for the others.
std::optional<std::string> AppView::cachedRoleName(uint32_t role) {
  std::lock_guard lock(mutex_);
  auto it = roleNames_.find(role);
  if (it == roleNames_.end()) return std::nullopt;
  return it->second;
}

bool AppView::bulkLoaded() {
  loadBulk();
  return bulk_.loaded();
}

std::optional<std::string> AppView::bulkFocusedInside(const std::string& path) {
  loadBulk();
  return bulk_.focusedInside(path);
}

// Worked case: two rounds in a row with only NoReply take silentRounds_ to 1, then 2, which
// reaches kSilentRoundsLimit and sets unresponsive_. Any answered round resets the count to 0, and
// nothing here clears unresponsive_.
void AppView::noteRound(bool answered, bool silent) {
  if (answered) {
    silentRounds_.store(0, std::memory_order_relaxed);
  } else if (silent && silentRounds_.fetch_add(1, std::memory_order_relaxed) + 1 >= kSilentRoundsLimit) {
    unresponsive_ = true;
  }
}

void AppView::fetch(AtspiElement& e, uint32_t facts) { fetch({{&e, facts}}); }

bool AppView::applyBulk(AtspiElement& e) {
  // The application's root element is not taken from the bulk read.
  if (e.isApplication) return false;
  loadBulk();
  std::lock_guard lock(e.mutex);
  // Facts are taken from the bulk read only while the role is still unknown, so values already
  // read by calls are not overwritten.
  if ((e.facts.have & bit(kFactRole)) == 0) bulk_.factsOf(e.ref.path, e.facts);
  return (e.facts.have & bit(kFactRole)) != 0 && e.facts.error[kFactRole] == AXError::success;
}

void AppView::fetch(const std::vector<std::pair<AtspiElement*, uint32_t>>& wanted, bool useBulk) {
  struct Pending {
    AtspiElement* element;
    Fact fact;
  };
  std::vector<Pending> pending;
  std::vector<Message> calls;

  // This first pass only decides whether the bulk read is needed, so loadBulk runs once, with no
  // element lock held, before the second pass reads from it.
  bool wantsBulk = false;
  for (const auto& [e, want] : wanted) {
    std::lock_guard lock(e->mutex);
    if (useBulk && (want & (kBulkFacts | bit(kFactChildren)) & ~e->facts.have) != 0 && !e->isApplication) wantsBulk = true;
  }
  if (wantsBulk) loadBulk();

  // With no application, or an unresponsive one, every missing fact is recorded at once, as
  // `missing` or cannotComplete, and no call is made.
  const bool gone = bus.empty() || unresponsive_;
  for (const auto& [e, want] : wanted) {
    std::lock_guard lock(e->mutex);
    NodeFacts& f = e->facts;
    if (useBulk && (want & (kBulkFacts | bit(kFactChildren)) & ~f.have) != 0 && !e->isApplication) {
      bulk_.factsOf(e->ref.path, f);
    }
    uint32_t missingFacts = want & ~f.have;
    if (missingFacts == 0) continue;
    // Unknown interfaces (no bulk data) count as present, so the call is still made.
    auto has = [&](uint32_t iface) { return !f.interfaces || (*f.interfaces & iface) != 0; };
    for (uint32_t i = 0; i < kFactCount; ++i) {
      if ((missingFacts & (1u << i)) == 0) continue;
      const Fact fact = static_cast<Fact>(i);
      if (gone) {
        f.have |= 1u << i;
        f.error[i] = bus.empty() ? missing : AXError::cannotComplete;
        continue;
      }
      // Set below when an application answers AccessibleId as unsupported; later elements of that
      // view skip the call.
      if ((unsupported_.load(std::memory_order_relaxed) & (1u << i)) != 0) {
        f.have |= 1u << i;
        f.error[i] = AXError::attributeUnsupported;
        continue;
      }
      // The cached name is used only when this element's role is already known; otherwise the call
      // goes out.
      if (fact == kFactRoleName && (f.have & bit(kFactRole))) {
        if (auto cached = cachedRoleName(f.role)) {
          f.roleName = *cached;
          f.have |= 1u << i;
          continue;
        }
      }
      // Interfaces the bulk read says the element lacks are not asked.
      const uint32_t iface = fact == kFactExtents      ? kInterfaceComponent
                             : fact == kFactActions      ? kInterfaceAction
                             : fact == kFactText         ? kInterfaceText
                             : fact == kFactCurrentValue ? kInterfaceValue
                                                         : 0u;
      if (iface && !has(iface)) {
        f.have |= 1u << i;
        // A missing Action interface is a success with an empty action list; the other interfaces
        // give attributeUnsupported.
        f.error[i] = fact == kFactActions ? AXError::success : AXError::attributeUnsupported;
        continue;
      }
      const std::string& b = e->ref.bus;
      const std::string& p = e->ref.path;
      Message m;
      switch (fact) {
        case kFactRole: m = Message::methodCall(b, p, kAccessible, "GetRole"); break;
        case kFactStates: m = Message::methodCall(b, p, kAccessible, "GetState"); break;
        case kFactChildren: m = Message::methodCall(b, p, kAccessible, "GetChildren"); break;
        case kFactRoleName: m = Message::methodCall(b, p, kAccessible, "GetLocalizedRoleName"); break;
        case kFactName:
        case kFactDescription:
        case kFactParent:
        case kFactAccessibleId: {
          const char* prop = fact == kFactName          ? "Name"
                             : fact == kFactDescription ? "Description"
                             : fact == kFactParent      ? "Parent"
                                                        : "AccessibleId";
          m = Message::methodCall(b, p, kProperties, "Get");
          m.addString(kAccessible).addString(prop);
          break;
        }
        case kFactCurrentValue:
          m = Message::methodCall(b, p, kProperties, "Get");
          m.addString(kValue).addString("CurrentValue");
          break;
        case kFactExtents:
          m = Message::methodCall(b, p, kComponent, "GetExtents");
          m.addUint32(0);  // screen coordinates
          break;
        case kFactActions: m = Message::methodCall(b, p, kAction, "GetActions"); break;
        case kFactText:
          m = Message::methodCall(b, p, kText, "GetText");
          // Offsets 0 and -1 ask for the whole text; AT-SPI reads an end offset of -1 as the end
          // of the text.
          m.addInt32(0).addInt32(-1);
          break;
        case kFactCount: break;
      }
      // Only the kFactCount case leaves the message empty.
      if (!m) {
        f.have |= 1u << i;
        f.error[i] = AXError::invalidUIElement;
        continue;
      }
      // pending and calls grow together, so pending[i] matches calls[i] and then replies[i].
      pending.push_back({e, fact});
      calls.push_back(std::move(m));
    }
  }
  if (calls.empty()) return;

  // Straight to the application where it can be; an element of another application (an
  // embedded one) sends the round through the bus.
  const bool sameApplication = std::all_of(pending.begin(), pending.end(), [&](const Pending& p) {
    return p.element->ref.bus == bus;
  });
  std::vector<Reply> replies;
  {
    Lease c(state->pool, sameApplication ? bus : std::string());
    if (c) {
      // lastAnswer_ is the shared progress clock, so a busy application keeps the wait going up to
      // busyLimit.
      replies = c->callAll(calls, state->pool.callTimeoutMs(), &lastAnswer_,
                           static_cast<int>(state->options.busyLimit.count()));
    } else {
      // One disconnected reply for each call keeps the replies aligned with pending.
      replies.resize(calls.size());
      for (auto& r : replies) r = Reply::disconnected();
    }
  }

  {
    // answered is set by any reply or any error other than NoReply, and silent by any NoReply.
    // Worked case: a round of three with one answer and two time-outs resets the silent count.
    bool answered = false, silent = false;
    for (const Reply& r : replies) {
      if (r.ok() || classify(r.error) != CallFailure::noAnswer) answered = true;
      else silent = true;
    }
    // Calls cut short by a stop say nothing about the application.
    if (!currentAXStop.stop_requested()) noteRound(answered, silent);
  }

  for (size_t i = 0; i < pending.size(); ++i) {
    AtspiElement& e = *pending[i].element;
    const Fact fact = pending[i].fact;
    Reply& reply = replies[i];
    AXError result = AXError::success;
    NodeFacts got;
    if (!reply.ok()) {
      result = errorFromCall(reply.error);
      // An element without the Action interface simply has no actions.
      if (fact == kFactActions && result == AXError::attributeUnsupported) result = AXError::success;
      // Some toolkits answer a call on an interface the object lacks as if the object were gone.
      if ((fact == kFactText || fact == kFactCurrentValue) && classify(reply.error) == CallFailure::unknownObject) {
        result = AXError::attributeUnsupported;
      }
      // A property the toolkit does not have at all is not asked again of this application.
      if (fact == kFactAccessibleId && result == AXError::attributeUnsupported) {
        unsupported_.fetch_or(bit(kFactAccessibleId), std::memory_order_relaxed);
      }
    } else {
      // got is scratch, so each reply is parsed without holding the element lock.
      Reader r(reply.message.get());
      bool ok = true;
      // Property reads come wrapped in a variant.
      std::optional<Reader> v;
      if (fact == kFactName || fact == kFactDescription || fact == kFactParent ||
          fact == kFactAccessibleId || fact == kFactCurrentValue) {
        v = r.recurse();
        ok = v.has_value();
      }
      if (ok) {
        switch (fact) {
          case kFactRole: ok = r.readUint32(got.role); break;
          case kFactStates: {
            std::vector<uint32_t> s;
            ok = r.readUint32Array(s);
            // A state array shorter than two words still reads as success and leaves the states
            // empty.
            if (s.size() >= 2) got.states = {s[0], s[1]};
            break;
          }
          case kFactChildren: ok = r.readObjectRefArray(got.children); break;
          case kFactRoleName: ok = r.readString(got.roleName); break;
          case kFactName: ok = v->readString(got.name); break;
          case kFactDescription: ok = v->readString(got.description); break;
          case kFactAccessibleId: ok = v->readString(got.accessibleId); break;
          case kFactParent: ok = v->readObjectRef(got.parent); break;
          case kFactCurrentValue: ok = v->readNumber(got.currentValue); break;
          case kFactExtents: {
            auto s = r.recurse();
            // The reply is one struct of four int32 values, stored in reply order.
            ok = s && s->readInt32(got.extents[0]) && s->readInt32(got.extents[1]) &&
                 s->readInt32(got.extents[2]) && s->readInt32(got.extents[3]);
            break;
          }
          case kFactActions: {
            auto arr = r.recurse();
            // Each action entry is a struct; only its first string, the name, is kept.
            ok = arr.has_value() && r.isArray();
            while (ok && !arr->atEnd()) {
              auto entry = arr->recurse();
              std::string name;
              ok = entry && entry->readString(name);
              if (ok) got.actions.push_back(std::move(name));
              // The loop advances even after a failed entry, but stops at once because ok is
              // false.
              arr->next();
            }
            break;
          }
          case kFactText: ok = r.readString(got.text); break;
          case kFactCount: break;
        }
      }
      // A reply of the wrong shape counts as failure rather than partial data.
      if (!ok) result = AXError::failure;
    }

    std::lock_guard lock(e.mutex);
    NodeFacts& f = e.facts;
    // have is set even on failure, so a failed fact is not asked again for this element.
    f.have |= bit(fact);
    f.error[fact] = result;
    if (result != AXError::success) continue;
    switch (fact) {
      case kFactRole: f.role = got.role; break;
      case kFactStates: f.states = got.states; break;
      case kFactChildren: f.children = std::move(got.children); break;
      case kFactRoleName: f.roleName = got.roleName; break;
      case kFactName: f.name = std::move(got.name); break;
      case kFactDescription: f.description = std::move(got.description); break;
      case kFactAccessibleId: f.accessibleId = std::move(got.accessibleId); break;
      case kFactParent: f.parent = std::move(got.parent); break;
      case kFactCurrentValue: f.currentValue = got.currentValue; break;
      case kFactExtents: f.extents = got.extents; break;
      case kFactActions: f.actions = std::move(got.actions); break;
      case kFactText: f.text = std::move(got.text); break;
      case kFactCount: break;
    }
    if (fact == kFactRoleName && (f.have & bit(kFactRole)) && f.error[kFactRole] == AXError::success) {
      // View lock inside the element lock, the same order as the cachedRoleName call above.
      std::lock_guard viewLock(mutex_);
      roleNames_.emplace(f.role, f.roleName);
    }
  }
}

}  // namespace kestrune::platform::atspi
