#include "platform/atspi/atspi_accessibility.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/atspi/atspi_vocabulary.h"
#include "platform/atspi/dbus_link.h"
#include "platform/x11/x11_input.h"

namespace kestrune::platform {

namespace {

using atspi::Connection;
using atspi::Message;
using atspi::ObjectRef;
using atspi::Reader;
using atspi::Reply;
using atspi::StateSet;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
constexpr int kMaxParentSteps = 64;

// What the back end knows how to fetch about one element; each is one call.
enum Fact : uint32_t {
  kFactRole,
  kFactName,
  kFactDescription,
  kFactStates,
  kFactParent,
  kFactChildren,
  kFactExtents,
  kFactActions,
  kFactAccessibleId,
  kFactText,
  kFactCurrentValue,
  kFactRoleName,
  kFactCount,
};

constexpr uint32_t bit(Fact f) { return 1u << f; }
constexpr uint32_t kBulkFacts =
    bit(kFactRole) | bit(kFactName) | bit(kFactDescription) | bit(kFactStates) | bit(kFactParent);

bool isNullRef(const ObjectRef& r) { return r.bus.empty() || r.path == atspi::kNullPath; }

AXError errorFromDBus(const std::string& name) {
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
    return AXError::cannotComplete;
  }
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER ||
      name == DBUS_ERROR_DISCONNECTED || name == DBUS_ERROR_UNKNOWN_OBJECT) {
    return AXError::invalidUIElement;
  }
  if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
      name == DBUS_ERROR_UNKNOWN_PROPERTY || name == DBUS_ERROR_NOT_SUPPORTED) {
    return AXError::attributeUnsupported;
  }
  return AXError::failure;
}

// ---------------------------------------------------------------------------------------------
// Back-end state shared with every application view.

struct Shared {
  AtspiOptions options;
  std::shared_ptr<Display> display;

  std::mutex mutex;
  std::string address;  // of the accessibility bus; empty until found
  std::vector<std::unique_ptr<Connection>> idle;
  // Holds the event-listener registration that makes toolkits answer the bulk cache read.
  std::unique_ptr<Connection> listener;
  // Unique bus names are never reused, so their process ids never go stale.
  std::unordered_map<std::string, int32_t> pidByBus;
  // The synthetic-input half of trust.
  x11::InputInjectionProbe input;

  int callTimeoutMs() const { return static_cast<int>(options.callTimeout.count()); }

  // One call on the session bus, over a connection kept for the back end's lifetime (the trust
  // check asks twice a second).
  std::mutex sessionMutex;
  std::unique_ptr<Connection> session;
  Reply sessionCall(Message& m) {
    std::lock_guard lock(sessionMutex);
    if (!session || !session->connected()) session = Connection::openSession(callTimeoutMs());
    if (!session) {
      Reply failed;
      failed.error = DBUS_ERROR_DISCONNECTED;
      return failed;
    }
    return session->call(m, callTimeoutMs());
  }

  // The accessibility bus address, looked up through the session bus while not known. The
  // look-up and the listener registration are round trips to other processes: they run outside
  // `mutex`, so leases of connections never wait for them. Two threads that both find the
  // address unknown both look it up; the first to finish keeps its listener.
  std::string busAddress() {
    {
      std::lock_guard lock(mutex);
      if (!address.empty()) return address;
    }
    Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    Reply reply = sessionCall(m);
    std::string found;
    Reader r(reply.message.get());
    if (!reply.ok() || !r.readString(found) || found.empty()) return {};
    std::unique_ptr<Connection> registered = registerListener(found);
    std::lock_guard lock(mutex);
    if (address.empty()) {
      address = found;
      if (!listener) listener = std::move(registered);
    }
    return address;
  }

  // Toolkits built on the ATK bridge only keep (and answer) their object cache once some client
  // listens for events. One registration for a rare event type keeps it on for as long as our
  // connection lives, at the price of nothing but those rare events.
  std::unique_ptr<Connection> registerListener(const std::string& busAddress) {
    if (!options.useBulkCache) return nullptr;
    auto connection = Connection::open(busAddress, callTimeoutMs());
    if (!connection) return nullptr;
    Message m = Message::methodCall(kRegistryName, "/org/a11y/atspi/registry",
                                    "org.a11y.atspi.Registry", "RegisterEvent");
    m.addString("object:children-changed").addStringArray({}).addString("");
    Reply reply = connection->call(m, callTimeoutMs());
    if (!reply.ok()) {
      Message older = Message::methodCall(kRegistryName, "/org/a11y/atspi/registry",
                                          "org.a11y.atspi.Registry", "RegisterEvent");
      older.addString("object:children-changed");
      connection->call(older, callTimeoutMs());
    }
    return connection;
  }

  std::unique_ptr<Connection> acquire() {
    std::string addr = busAddress();
    if (addr.empty()) return nullptr;
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    auto c = Connection::open(addr, callTimeoutMs());
    if (!c) {
      // The bus may have been restarted at another address: look it up again next time.
      std::unique_ptr<Connection> stale;
      std::lock_guard lock(mutex);
      if (address == addr) {
        address.clear();
        stale = std::move(listener);
      }
    }
    return c;
  }

  void release(std::unique_ptr<Connection> c) {
    if (!c || !c->connected()) return;
    std::lock_guard lock(mutex);
    idle.push_back(std::move(c));
  }
};

// A borrowed connection, given back when the borrower is done.
class Lease {
 public:
  explicit Lease(Shared& shared) : shared_(shared), c_(shared.acquire()) {}
  ~Lease() { shared_.release(std::move(c_)); }
  Connection* operator->() const { return c_.get(); }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  Shared& shared_;
  std::unique_ptr<Connection> c_;
};

// ---------------------------------------------------------------------------------------------
// Application views and elements.

struct NodeFacts {
  uint32_t have = 0;  // facts fetched, with a value or an error
  std::array<AXError, kFactCount> error{};
  uint32_t role = 0;
  std::string name;
  std::string description;
  StateSet states{};
  ObjectRef parent;
  std::vector<ObjectRef> children;
  std::array<int32_t, 4> extents{};
  std::vector<std::string> actions;
  std::string accessibleId;
  std::string text;
  double currentValue = 0;
  std::string roleName;
  // From the bulk read: the element's interfaces, which let absent ones go unasked.
  std::optional<std::vector<std::string>> interfaces;
};

class AtspiElement;

class AppView : public std::enable_shared_from_this<AppView> {
 public:
  AppView(std::shared_ptr<Shared> shared, std::string bus, AXError missing)
      : shared(std::move(shared)), bus(std::move(bus)), missing(missing) {}

  std::shared_ptr<AtspiElement> element(const ObjectRef& ref);
  std::shared_ptr<AtspiElement> root() { return element({bus, kRootPath}); }

  // Fetches the facts each element lacks, all calls sent at once.
  void fetch(const std::vector<std::pair<AtspiElement*, uint32_t>>& wanted);
  void fetch(AtspiElement& e, uint32_t facts);
  // Takes what the bulk read knows of the element (without any call of its own); true when the
  // element's role is known afterwards.
  bool applyBulk(AtspiElement& e);

  std::optional<std::string> cachedRoleName(uint32_t role) {
    std::lock_guard lock(mutex_);
    auto it = roleNames_.find(role);
    if (it == roleNames_.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<Shared> shared;
  const std::string bus;     // the application's unique bus name; empty when none was found
  const AXError missing;     // the error for every read when there is no application
  AXPoint origin;            // of the main display, in X screen coordinates

 private:
  void loadBulk();
  bool bulkFacts(const std::string& path, NodeFacts& into);
  void noteFailure(AXError e) {
    if (e == AXError::cannotComplete) unresponsive_ = true;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<AtspiElement>> interned_;
  size_t purgeAt_ = 1024;
  std::map<uint32_t, std::string> roleNames_;
  std::once_flag bulkOnce_;
  std::unordered_map<std::string, NodeFacts> bulk_;  // by path; read-only once loaded
  std::atomic<bool> bulkLoaded_{false};
  std::atomic<bool> unresponsive_{false};
  std::atomic<int64_t> lastAnswer_{0};    // steady-clock ns of the application's latest answer
  std::atomic<uint32_t> unsupported_{0};  // facts the application answers for no element
};

class AtspiElement final : public AXElement {
 public:
  AtspiElement(std::shared_ptr<AppView> app, ObjectRef ref)
      : app(std::move(app)), ref(std::move(ref)), isApplication(this->ref.path == kRootPath) {}

  const std::shared_ptr<AppView> app;
  const ObjectRef ref;
  const bool isApplication;

  std::mutex mutex;
  NodeFacts facts;

  // Makes sure the facts are there; gives the first error among them (success when all are).
  AXError need(uint32_t wanted) {
    app->fetch(*this, wanted);
    std::lock_guard lock(mutex);
    for (uint32_t f = 0; f < kFactCount; ++f) {
      if ((wanted & (1u << f)) && facts.error[f] != AXError::success) return facts.error[f];
    }
    return AXError::success;
  }
};

std::shared_ptr<AtspiElement> AppView::element(const ObjectRef& ref) {
  std::string key = ref.bus + '\n' + ref.path;
  std::lock_guard lock(mutex_);
  auto& slot = interned_[key];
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
  std::call_once(bulkOnce_, [this] {
    if (!shared->options.useBulkCache || bus.empty()) return;
    Lease c(*shared);
    if (!c) return;
    Message m = Message::methodCall(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems");
    Reply reply = c->call(m, static_cast<int>(shared->options.bulkTimeout.count()));
    if (!reply.ok()) return;
    Reader r(reply.message.get());
    // a((so)(so)(so)iiassusau): object, application, parent, index in parent, child count,
    // interfaces, name, role, description, states. Other layouts are not used.
    auto items = r.recurse();
    if (!items || r.type() != DBUS_TYPE_ARRAY) return;
    std::unordered_map<std::string, NodeFacts> table;
    // Children by parent path, with their index in the parent, to answer children lists too.
    std::unordered_map<std::string, std::vector<std::pair<int32_t, ObjectRef>>> byParent;
    std::unordered_map<std::string, int32_t> childCounts;
    while (!items->atEnd()) {
      auto item = items->recurse();
      if (!item) return;
      ObjectRef self, appRef, parent;
      int32_t index = 0, childCount = 0;
      NodeFacts f;
      std::vector<std::string> interfaces;
      std::vector<uint32_t> states;
      if (!item->readObjectRef(self) || !item->readObjectRef(appRef) || !item->readObjectRef(parent) ||
          !item->readInt32(index) || !item->readInt32(childCount) || !item->readStringArray(interfaces) ||
          !item->readString(f.name) || !item->readUint32(f.role) || !item->readString(f.description) ||
          !item->readUint32Array(states)) {
        return;  // another layout (some toolkits answer with an older one): read per element
      }
      if (states.size() >= 2) f.states = {states[0], states[1]};
      f.parent = parent;
      f.interfaces = std::move(interfaces);
      f.have = kBulkFacts;
      if (self.bus == bus) {
        if (parent.bus == bus) byParent[parent.path].emplace_back(index, self);
        childCounts[self.path] = childCount;
        table.insert_or_assign(self.path, std::move(f));
      }
      items->next();
    }
    // A children list is taken from the bulk read only when it is complete: as many entries as
    // the element says it has, at the indexes 0 … n-1.
    for (auto& [path, f] : table) {
      auto kids = byParent.find(path);
      const int32_t expected = childCounts[path];
      const size_t have = kids == byParent.end() ? 0 : kids->second.size();
      if (expected < 0 || static_cast<size_t>(expected) != have) continue;
      std::vector<ObjectRef> ordered(have);
      bool complete = true;
      if (have > 0) {
        std::vector<bool> filled(have, false);
        for (auto& [index, ref] : kids->second) {
          if (index < 0 || static_cast<size_t>(index) >= have || filled[static_cast<size_t>(index)]) {
            complete = false;
            break;
          }
          filled[static_cast<size_t>(index)] = true;
          ordered[static_cast<size_t>(index)] = ref;
        }
      }
      if (!complete) continue;
      f.children = std::move(ordered);
      f.have |= bit(kFactChildren);
    }
    bulk_ = std::move(table);
    bulkLoaded_ = !bulk_.empty();
  });
}

bool AppView::bulkFacts(const std::string& path, NodeFacts& into) {
  if (!bulkLoaded_) return false;
  auto it = bulk_.find(path);
  if (it == bulk_.end()) return false;
  const NodeFacts& b = it->second;
  into.role = b.role;
  into.name = b.name;
  into.description = b.description;
  into.states = b.states;
  into.parent = b.parent;
  into.interfaces = b.interfaces;
  into.have |= kBulkFacts;
  if ((b.have & bit(kFactChildren)) && !(into.have & bit(kFactChildren))) {
    into.children = b.children;
    into.have |= bit(kFactChildren);
  }
  return true;
}

void AppView::fetch(AtspiElement& e, uint32_t facts) { fetch({{&e, facts}}); }

bool AppView::applyBulk(AtspiElement& e) {
  if (e.isApplication) return false;
  loadBulk();
  std::lock_guard lock(e.mutex);
  if ((e.facts.have & bit(kFactRole)) == 0) bulkFacts(e.ref.path, e.facts);
  return (e.facts.have & bit(kFactRole)) != 0 && e.facts.error[kFactRole] == AXError::success;
}

void AppView::fetch(const std::vector<std::pair<AtspiElement*, uint32_t>>& wanted) {
  struct Pending {
    AtspiElement* element;
    Fact fact;
  };
  std::vector<Pending> pending;
  std::vector<Message> calls;

  bool wantsBulk = false;
  for (const auto& [e, want] : wanted) {
    std::lock_guard lock(e->mutex);
    if ((want & (kBulkFacts | bit(kFactChildren)) & ~e->facts.have) != 0 && !e->isApplication) wantsBulk = true;
  }
  if (wantsBulk) loadBulk();

  const bool gone = bus.empty() || unresponsive_;
  for (const auto& [e, want] : wanted) {
    std::lock_guard lock(e->mutex);
    NodeFacts& f = e->facts;
    if ((want & (kBulkFacts | bit(kFactChildren)) & ~f.have) != 0 && !e->isApplication) {
      bulkFacts(e->ref.path, f);
    }
    uint32_t missingFacts = want & ~f.have;
    if (missingFacts == 0) continue;
    auto has = [&](const char* iface) {
      return !f.interfaces ||
             std::find(f.interfaces->begin(), f.interfaces->end(), iface) != f.interfaces->end();
    };
    for (uint32_t i = 0; i < kFactCount; ++i) {
      if ((missingFacts & (1u << i)) == 0) continue;
      const Fact fact = static_cast<Fact>(i);
      if (gone) {
        f.have |= 1u << i;
        f.error[i] = bus.empty() ? missing : AXError::cannotComplete;
        continue;
      }
      if ((unsupported_.load(std::memory_order_relaxed) & (1u << i)) != 0) {
        f.have |= 1u << i;
        f.error[i] = AXError::attributeUnsupported;
        continue;
      }
      if (fact == kFactRoleName && (f.have & bit(kFactRole))) {
        if (auto cached = cachedRoleName(f.role)) {
          f.roleName = *cached;
          f.have |= 1u << i;
          continue;
        }
      }
      // Interfaces the bulk read says the element lacks are not asked.
      const char* iface = fact == kFactExtents ? kComponent
                          : fact == kFactActions ? kAction
                          : fact == kFactText ? kText
                          : fact == kFactCurrentValue ? kValue
                                                      : nullptr;
      if (iface && !has(iface)) {
        f.have |= 1u << i;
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
          m.addInt32(0).addInt32(-1);
          break;
        case kFactCount: break;
      }
      if (!m) {
        f.have |= 1u << i;
        f.error[i] = AXError::invalidUIElement;
        continue;
      }
      pending.push_back({e, fact});
      calls.push_back(std::move(m));
    }
  }
  if (calls.empty()) return;

  std::vector<Reply> replies;
  {
    Lease c(*shared);
    if (c) {
      replies = c->callAll(calls, shared->callTimeoutMs(), &lastAnswer_,
                           static_cast<int>(shared->options.busyLimit.count()));
    } else {
      replies.resize(calls.size());
      for (auto& r : replies) r.error = DBUS_ERROR_DISCONNECTED;
    }
  }

  for (size_t i = 0; i < pending.size(); ++i) {
    AtspiElement& e = *pending[i].element;
    const Fact fact = pending[i].fact;
    Reply& reply = replies[i];
    AXError result = AXError::success;
    NodeFacts got;
    if (!reply.ok()) {
      result = errorFromDBus(reply.error);
      // An element without the Action interface simply has no actions.
      if (fact == kFactActions && result == AXError::attributeUnsupported) result = AXError::success;
      // Some toolkits answer a call on an interface the object lacks as if the object were gone.
      if ((fact == kFactText || fact == kFactCurrentValue) && reply.error == DBUS_ERROR_UNKNOWN_OBJECT) {
        result = AXError::attributeUnsupported;
      }
      // A property the toolkit does not have at all is not asked again of this application.
      if (fact == kFactAccessibleId && result == AXError::attributeUnsupported) {
        unsupported_.fetch_or(bit(kFactAccessibleId), std::memory_order_relaxed);
      }
      noteFailure(result);
    } else {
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
            ok = s && s->readInt32(got.extents[0]) && s->readInt32(got.extents[1]) &&
                 s->readInt32(got.extents[2]) && s->readInt32(got.extents[3]);
            break;
          }
          case kFactActions: {
            auto arr = r.recurse();
            ok = arr.has_value() && r.type() == DBUS_TYPE_ARRAY;
            while (ok && !arr->atEnd()) {
              auto entry = arr->recurse();
              std::string name;
              ok = entry && entry->readString(name);
              if (ok) got.actions.push_back(std::move(name));
              arr->next();
            }
            break;
          }
          case kFactText: ok = r.readString(got.text); break;
          case kFactCount: break;
        }
      }
      if (!ok) result = AXError::failure;
    }

    std::lock_guard lock(e.mutex);
    NodeFacts& f = e.facts;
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
      std::lock_guard viewLock(mutex_);
      roleNames_.emplace(f.role, f.roleName);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Attributes.

AtspiElement* atspiElement(const AXElementRef& ref) { return dynamic_cast<AtspiElement*>(ref.get()); }

// The facts an attribute reads first (one round of calls for a whole batch).
uint32_t firstFacts(std::string_view a, bool isApplication) {
  const uint32_t role = bit(kFactRole);
  if (a == ax::role || a == ax::subrole || a == ax::value || a == ax::roleDescription) return role;
  if (a == ax::title) return bit(kFactName);
  if (a == ax::description) return bit(kFactDescription);
  if (a == ax::identifier) return bit(kFactAccessibleId);
  if (a == ax::position || a == ax::size) return isApplication ? 0 : bit(kFactExtents);
  if (a == ax::enabled || a == ax::focused || a == ax::expanded || a == ax::disclosing) {
    return bit(kFactStates);
  }
  if (a == ax::parent || a == ax::window) return bit(kFactParent);
  if (a == ax::children || a == ax::windows) return bit(kFactChildren);
  if (a == ax::visibleChildren || a == ax::selectedChildren || a == ax::rows || a == ax::tabs) {
    return role | bit(kFactChildren);
  }
  if (a == ax::focusedWindow || a == ax::mainWindow) return bit(kFactChildren);
  return 0;
}

// The facts an attribute reads once the role is known.
// Whether the AX role of an element with this AT-SPI role depends on its states.
bool roleNeedsStates(uint32_t role) { return role == atspi::kRoleText || role == atspi::kRoleEntry; }

uint32_t secondFacts(std::string_view a, const NodeFacts& f) {
  if (a == ax::roleDescription) return bit(kFactRoleName);
  if (a == ax::role && roleNeedsStates(f.role)) return bit(kFactStates);
  if (a == ax::value) {
    if (atspi::isPasswordRole(f.role)) return 0;
    if (atspi::isRangeRole(f.role)) return bit(kFactCurrentValue);
    if (atspi::isToggleRole(f.role)) return bit(kFactStates);
    if (f.role == atspi::kRoleComboBox) return bit(kFactText) | bit(kFactName);
    if (atspi::isTextValueRole(f.role)) return bit(kFactText);
  }
  return 0;
}

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility(std::shared_ptr<Display> display, AtspiOptions options)
      : shared_(std::make_shared<Shared>()) {
    shared_->options = options;
    shared_->display = std::move(display);
  }

  // Trusted: synthetic input works (XTEST, asked once) and the session's accessibility bus is
  // up and switched on (asked afresh).
  bool isProcessTrusted() override { return !unavailable().has_value(); }

  std::optional<Unavailable> unavailable() override {
    if (auto input = shared_->input.unavailable()) return input;
    bool enabled = false;
    if (!readIsEnabled(enabled) || !enabled || shared_->busAddress().empty()) return Unavailable::noAccessibilityBus;
    return std::nullopt;
  }

  bool enableAccessibility() override {
    Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", kProperties, "Set");
    m.addString("org.a11y.Status").addString("IsEnabled");
    if (DBusMessage* raw = m.get()) {
      DBusMessageIter it, variant;
      dbus_message_iter_init_append(raw, &it);
      dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
      dbus_bool_t yes = TRUE;
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &yes);
      dbus_message_iter_close_container(&it, &variant);
    }
    shared_->sessionCall(m);
    bool enabled = false;
    return readIsEnabled(enabled) && enabled;
  }

  AXElementRef createApplication(int32_t processID) override {
    std::string bus;
    AXError missing = AXError::invalidUIElement;
    if (shared_->busAddress().empty()) {
      missing = AXError::apiDisabled;
    } else {
      bus = findApplication(processID);
    }
    auto view = std::make_shared<AppView>(shared_, bus, missing);
    if (shared_->display) {
      Rect main = shared_->display->displayBounds(shared_->display->mainDisplayID());
      view->origin = {main.x, main.y};
    }
    return view->root();
  }

  AXError copyAttributeValue(const AXElementRef& element, std::string_view attribute,
                             AXValue& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    e->app->fetch(*e, firstFacts(attribute, e->isApplication));
    return read(*e, attribute, out);
  }

  AXError copyMultipleAttributeValues(const AXElementRef& element,
                                      const std::vector<std::string>& attributes,
                                      std::vector<AXValue>& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    uint32_t first = 0;
    for (const auto& a : attributes) first |= firstFacts(a, e->isApplication);
    // When the bulk read already gave the role, the facts that depend on it go out in the same
    // round as the others.
    if (e->app->applyBulk(*e)) {
      std::lock_guard lock(e->mutex);
      for (const auto& a : attributes) first |= secondFacts(a, e->facts);
    }
    e->app->fetch(*e, first);
    if (e->app->bus.empty()) return e->app->missing;
    {
      // An element that is gone, or an application that does not answer, fails the whole
      // request, as it would fail each single read.
      std::lock_guard lock(e->mutex);
      for (uint32_t f = 0; f < kFactCount; ++f) {
        const AXError err = e->facts.error[f];
        if ((first & (1u << f)) && (err == AXError::invalidUIElement || err == AXError::cannotComplete)) {
          return err;
        }
      }
    }
    uint32_t second = 0;
    {
      std::lock_guard lock(e->mutex);
      if (e->facts.error[kFactRole] == AXError::success) {
        for (const auto& a : attributes) second |= secondFacts(a, e->facts);
      }
    }
    if (second) e->app->fetch(*e, second);
    out.clear();
    out.reserve(attributes.size());
    for (const auto& a : attributes) {
      AXValue v;
      AXError result = read(*e, a, v);
      out.push_back(result == AXError::success ? std::move(v) : AXValue(result));
    }
    return AXError::success;
  }

  AXError getAttributeValueCount(const AXElementRef& element, std::string_view attribute,
                                 int64_t& count) override {
    AXValue v;
    if (AXError e = copyAttributeValue(element, attribute, v); e != AXError::success) return e;
    const AXArray* array = v.array();
    if (array == nullptr) return AXError::illegalArgument;
    count = static_cast<int64_t>(array->size());
    return AXError::success;
  }

  AXError copyAttributeValues(const AXElementRef& element, std::string_view attribute, int64_t index,
                              int64_t maxValues, AXArray& out) override {
    AXValue v;
    if (AXError e = copyAttributeValue(element, attribute, v); e != AXError::success) return e;
    const AXArray* array = v.array();
    const auto size = array ? static_cast<int64_t>(array->size()) : 0;
    if (array == nullptr || index < 0 || maxValues < 1 || index > size) return AXError::illegalArgument;
    const int64_t n = std::min(maxValues, size - index);
    out.assign(array->begin() + index, array->begin() + index + n);
    return AXError::success;
  }

  AXError copyAttributeNames(const AXElementRef& element, std::vector<std::string>& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    if (AXError err = e->need(bit(kFactRole)); err != AXError::success) return err;
    std::vector<std::string_view> names;
    if (e->isApplication) {
      names = {ax::role, ax::roleDescription, ax::title, ax::children, ax::windows,
               ax::focusedWindow, ax::mainWindow, ax::focusedUIElement};
    } else {
      names = {ax::role, ax::subrole, ax::roleDescription, ax::title, ax::description,
               ax::identifier, ax::position, ax::size, ax::enabled, ax::focused, ax::parent,
               ax::children, ax::window, ax::expanded, ax::disclosing};
      uint32_t role = 0;
      {
        std::lock_guard lock(e->mutex);
        role = e->facts.role;
      }
      if (atspi::isRangeRole(role) || atspi::isToggleRole(role) || atspi::isTextValueRole(role) ||
          atspi::isPasswordRole(role)) {
        names.push_back(ax::value);
      }
      if (atspi::hasVisibleChildrenRole(role)) names.push_back(ax::visibleChildren);
      if (atspi::hasRowsRole(role)) names.push_back(ax::rows);
      if (role == atspi::kRolePageTabList) names.push_back(ax::tabs);
      if (atspi::hasSelectionRole(role)) names.push_back(ax::selectedChildren);
    }
    out.assign(names.begin(), names.end());
    return AXError::success;
  }

  AXError copyActionNames(const AXElementRef& element, std::vector<std::string>& out) override {
    AtspiElement* e = atspiElement(element);
    if (e == nullptr) return AXError::illegalArgument;
    if (e->isApplication) {
      out.clear();
      return e->app->bus.empty() ? e->app->missing : AXError::success;
    }
    if (AXError err = e->need(bit(kFactActions)); err != AXError::success) return err;
    std::lock_guard lock(e->mutex);
    out = atspi::axActionNames(e->facts.actions);
    return AXError::success;
  }

 private:
  bool readIsEnabled(bool& enabled) {
    Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", kProperties, "Get");
    m.addString("org.a11y.Status").addString("IsEnabled");
    Reply reply = shared_->sessionCall(m);
    Reader r(reply.message.get());
    auto v = r.recurse();
    return reply.ok() && v && v->readBool(enabled);
  }

  // The unique bus name of the accessible application of a process, or empty.
  std::string findApplication(int32_t processID) {
    Lease c(*shared_);
    if (!c) return {};
    Message list = Message::methodCall(kRegistryName, kRootPath, kAccessible, "GetChildren");
    Reply reply = c->call(list, shared_->callTimeoutMs());
    std::vector<ObjectRef> apps;
    Reader r(reply.message.get());
    if (!reply.ok() || !r.readObjectRefArray(apps)) return {};

    std::vector<std::string> unknown;
    {
      std::lock_guard lock(shared_->mutex);
      for (const auto& app : apps) {
        auto it = shared_->pidByBus.find(app.bus);
        if (it == shared_->pidByBus.end()) unknown.push_back(app.bus);
        else if (it->second == processID) return app.bus;
      }
    }
    std::vector<Message> calls;
    for (const auto& bus : unknown) {
      Message m = Message::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                      "GetConnectionUnixProcessID");
      m.addString(bus);
      calls.push_back(std::move(m));
    }
    auto replies = c->callAll(calls, shared_->callTimeoutMs());
    std::string found;
    std::lock_guard lock(shared_->mutex);
    for (size_t i = 0; i < unknown.size(); ++i) {
      uint32_t pid = 0;
      Reader pr(replies[i].message.get());
      if (!replies[i].ok() || !pr.readUint32(pid)) continue;
      shared_->pidByBus[unknown[i]] = static_cast<int32_t>(pid);
      if (static_cast<int32_t>(pid) == processID && found.empty()) found = unknown[i];
    }
    return found;
  }

  static AXValue elementValue(AtspiElement& e, const ObjectRef& ref) {
    return AXValue(AXElementRef(e.app->element(ref)));
  }

  // The children of `e` whose facts pass `keep` (facts fetched for all of them in one round).
  AXError filteredChildren(AtspiElement& e, uint32_t childFacts,
                           const std::function<bool(const NodeFacts&)>& keep, AXValue& out) {
    if (AXError err = e.need(bit(kFactChildren)); err != AXError::success) return err;
    std::vector<ObjectRef> refs;
    {
      std::lock_guard lock(e.mutex);
      refs = e.facts.children;
    }
    std::vector<std::shared_ptr<AtspiElement>> children;
    std::vector<std::pair<AtspiElement*, uint32_t>> wanted;
    for (const auto& r : refs) {
      if (isNullRef(r)) continue;
      children.push_back(e.app->element(r));
      wanted.emplace_back(children.back().get(), childFacts);
    }
    e.app->fetch(wanted);
    AXArray result;
    for (auto& child : children) {
      bool pass = false;
      {
        std::lock_guard lock(child->mutex);
        bool fetched = true;
        for (uint32_t f = 0; f < kFactCount; ++f) {
          if ((childFacts & (1u << f)) && child->facts.error[f] != AXError::success) fetched = false;
        }
        pass = fetched && keep(child->facts);
      }
      if (pass) result.emplace_back(AXElementRef(child));
    }
    out = AXValue(std::move(result));
    return AXError::success;
  }

  AXError focusedUIElement(AtspiElement& app, AXValue& out) {
    // Collection.GetMatches with a rule "state focused", first match in document order.
    Message m = Message::methodCall(app.ref.bus, app.ref.path, kCollection, "GetMatches");
    if (!m) return AXError::invalidUIElement;
    DBusMessageIter it, rule, arr, dict;
    dbus_message_iter_init_append(m.get(), &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
    const int32_t all = 1;  // match type "all"
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &arr);
    int32_t words[2] = {1 << atspi::kStateFocused, 0};
    dbus_message_iter_append_basic(&arr, DBUS_TYPE_INT32, &words[0]);
    dbus_message_iter_append_basic(&arr, DBUS_TYPE_INT32, &words[1]);
    dbus_message_iter_close_container(&rule, &arr);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &dict);
    dbus_message_iter_close_container(&rule, &dict);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &arr);
    dbus_message_iter_close_container(&rule, &arr);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
    dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "s", &arr);
    dbus_message_iter_close_container(&rule, &arr);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &all);
    dbus_bool_t invert = FALSE;
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
    dbus_message_iter_close_container(&it, &rule);
    const uint32_t canonical = 1;
    const int32_t count = 1;
    dbus_bool_t traverse = TRUE;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &canonical);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &count);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &traverse);

    Lease c(*shared_);
    if (!c) return AXError::cannotComplete;
    Reply reply = c->call(m, shared_->callTimeoutMs());
    if (!reply.ok()) {
      AXError e = errorFromDBus(reply.error);
      return e == AXError::attributeUnsupported ? AXError::noValue : e;
    }
    std::vector<ObjectRef> matches;
    Reader r(reply.message.get());
    if (!r.readObjectRefArray(matches) || matches.empty() || isNullRef(matches[0])) {
      return AXError::noValue;
    }
    out = elementValue(app, matches[0]);
    return AXError::success;
  }

  AXError read(AtspiElement& e, std::string_view a, AXValue& out) {
    if (e.app->bus.empty()) return e.app->missing;
    auto lockedFacts = [&e](auto&& fn) {
      std::lock_guard lock(e.mutex);
      return fn(e.facts);
    };

    if (a == ax::role || a == ax::subrole) {
      if (AXError err = e.need(bit(kFactRole)); err != AXError::success) return err;
      if (a == ax::role && roleNeedsStates(lockedFacts([](const NodeFacts& f) { return f.role; }))) {
        if (AXError err = e.need(bit(kFactStates)); err != AXError::success) return err;
      }
      return lockedFacts([&](const NodeFacts& f) {
        if (a == ax::role) {
          out = AXValue(atspi::axRole(f.role, f.states));
          return AXError::success;
        }
        auto sub = atspi::axSubrole(f.role);
        if (!sub) return AXError::noValue;
        out = AXValue(*sub);
        return AXError::success;
      });
    }
    if (a == ax::roleDescription) {
      if (AXError err = e.need(bit(kFactRole) | bit(kFactRoleName)); err != AXError::success) return err;
      return lockedFacts([&](const NodeFacts& f) {
        out = AXValue(f.roleName);
        return AXError::success;
      });
    }
    if (a == ax::title || a == ax::description || a == ax::identifier) {
      const Fact fact = a == ax::title ? kFactName : a == ax::description ? kFactDescription : kFactAccessibleId;
      if (AXError err = e.need(bit(fact)); err != AXError::success) {
        return err == AXError::attributeUnsupported ? AXError::noValue : err;
      }
      return lockedFacts([&](const NodeFacts& f) {
        const std::string& s = fact == kFactName ? f.name : fact == kFactDescription ? f.description : f.accessibleId;
        if (s.empty() && fact != kFactName) return AXError::noValue;
        out = AXValue(s);
        return AXError::success;
      });
    }
    if (a == ax::position || a == ax::size) {
      if (e.isApplication) return AXError::attributeUnsupported;
      if (AXError err = e.need(bit(kFactExtents)); err != AXError::success) return err;
      const AXPoint origin = e.app->origin;
      return lockedFacts([&](const NodeFacts& f) {
        // Toolkits report elements that are not on screen (closed menus) at the lowest integer.
        if (f.extents[0] == INT32_MIN || f.extents[1] == INT32_MIN) return AXError::noValue;
        if (a == ax::position) out = AXValue(AXPoint{f.extents[0] - origin.x, f.extents[1] - origin.y});
        else out = AXValue(AXSize{static_cast<double>(f.extents[2]), static_cast<double>(f.extents[3])});
        return AXError::success;
      });
    }
    if (a == ax::enabled || a == ax::focused || a == ax::expanded || a == ax::disclosing) {
      if (e.isApplication) return AXError::attributeUnsupported;
      if (AXError err = e.need(bit(kFactStates)); err != AXError::success) return err;
      return lockedFacts([&](const NodeFacts& f) {
        if (a == ax::enabled) {
          out = AXValue::boolean(atspi::hasState(f.states, atspi::kStateEnabled) ||
                                 atspi::hasState(f.states, atspi::kStateSensitive));
        } else if (a == ax::focused) {
          out = AXValue::boolean(atspi::hasState(f.states, atspi::kStateFocused));
        } else {
          const bool expanded = atspi::hasState(f.states, atspi::kStateExpanded);
          if (!expanded && !atspi::hasState(f.states, atspi::kStateExpandable)) {
            return AXError::attributeUnsupported;
          }
          out = AXValue::boolean(expanded);
        }
        return AXError::success;
      });
    }
    if (a == ax::value) return readValue(e, out);
    if (a == ax::parent) {
      if (e.isApplication) return AXError::noValue;
      if (AXError err = e.need(bit(kFactParent)); err != AXError::success) return err;
      ObjectRef parent = lockedFacts([](const NodeFacts& f) { return f.parent; });
      if (isNullRef(parent)) return AXError::noValue;
      out = elementValue(e, parent);
      return AXError::success;
    }
    if (a == ax::window) return readWindow(e, out);
    if (a == ax::children || (a == ax::windows && e.isApplication)) {
      if (AXError err = e.need(bit(kFactChildren)); err != AXError::success) return err;
      std::vector<ObjectRef> refs = lockedFacts([](const NodeFacts& f) { return f.children; });
      AXArray values;
      values.reserve(refs.size());
      for (const auto& r : refs) {
        if (!isNullRef(r)) values.push_back(elementValue(e, r));
      }
      out = AXValue(std::move(values));
      return AXError::success;
    }
    if (a == ax::visibleChildren || a == ax::rows || a == ax::tabs || a == ax::selectedChildren) {
      if (e.isApplication) return AXError::attributeUnsupported;
      if (AXError err = e.need(bit(kFactRole)); err != AXError::success) return err;
      const uint32_t role = lockedFacts([](const NodeFacts& f) { return f.role; });
      if (a == ax::visibleChildren && atspi::hasVisibleChildrenRole(role)) {
        return filteredChildren(e, bit(kFactStates), [](const NodeFacts& f) {
          return atspi::hasState(f.states, atspi::kStateShowing);
        }, out);
      }
      if (a == ax::rows && atspi::hasRowsRole(role)) {
        return filteredChildren(e, bit(kFactRole), [](const NodeFacts& f) { return atspi::isRowRole(f.role); }, out);
      }
      if (a == ax::tabs && role == atspi::kRolePageTabList) {
        return filteredChildren(e, bit(kFactRole), [](const NodeFacts& f) { return f.role == atspi::kRolePageTab; }, out);
      }
      if (a == ax::selectedChildren && atspi::hasSelectionRole(role)) {
        return filteredChildren(e, bit(kFactStates), [](const NodeFacts& f) {
          return atspi::hasState(f.states, atspi::kStateSelected);
        }, out);
      }
      return AXError::attributeUnsupported;
    }
    if (e.isApplication && (a == ax::focusedWindow || a == ax::mainWindow)) {
      AXValue windows;
      if (AXError err = filteredChildren(e, bit(kFactRole) | bit(kFactStates), [](const NodeFacts&) { return true; }, windows);
          err != AXError::success) {
        return err;
      }
      // Focused window: the one marked active. Main window: that one too, else the first window
      // on screen; the active mark follows the window manager's focus with some delay.
      for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && a == ax::focusedWindow) break;
        for (const AXValue& w : *windows.array()) {
          auto* child = static_cast<AtspiElement*>(w.element()->get());
          std::lock_guard lock(child->mutex);
          const NodeFacts& f = child->facts;
          const bool match = pass == 0 ? atspi::hasState(f.states, atspi::kStateActive)
                                       : atspi::isWindowRole(f.role) && atspi::hasState(f.states, atspi::kStateShowing);
          if (match) {
            out = w;
            return AXError::success;
          }
        }
      }
      return AXError::noValue;
    }
    if (e.isApplication && a == ax::focusedUIElement) return focusedUIElement(e, out);
    return AXError::attributeUnsupported;
  }

  AXError readValue(AtspiElement& e, AXValue& out) {
    if (e.isApplication) return AXError::attributeUnsupported;
    if (AXError err = e.need(bit(kFactRole)); err != AXError::success) return err;
    NodeFacts f;
    {
      std::lock_guard lock(e.mutex);
      f.role = e.facts.role;
    }
    // A password field's text never leaves the back end, whatever the toolkit would answer.
    if (atspi::isPasswordRole(f.role)) return AXError::noValue;
    if (atspi::isToggleRole(f.role)) {
      if (AXError err = e.need(bit(kFactStates)); err != AXError::success) return err;
      {
        std::lock_guard lock(e.mutex);
        f.states = e.facts.states;
      }
      const bool mixed = atspi::hasState(f.states, atspi::kStateIndeterminate);
      out = AXValue::number(mixed ? 2 : atspi::hasState(f.states, atspi::kStateChecked) ? 1 : 0);
      return AXError::success;
    }
    if (atspi::isRangeRole(f.role)) {
      if (AXError err = e.need(bit(kFactCurrentValue)); err != AXError::success) return err;
      std::lock_guard lock(e.mutex);
      out = AXValue::number(e.facts.currentValue);
      return AXError::success;
    }
    if (atspi::isTextValueRole(f.role)) {
      AXError err = e.need(bit(kFactText));
      if (err == AXError::success) {
        std::lock_guard lock(e.mutex);
        out = AXValue(e.facts.text);
        return AXError::success;
      }
      if (f.role == atspi::kRoleComboBox && e.need(bit(kFactName)) == AXError::success) {
        std::lock_guard lock(e.mutex);
        out = AXValue(e.facts.name);
        return AXError::success;
      }
      return err == AXError::attributeUnsupported ? AXError::noValue : err;
    }
    return AXError::attributeUnsupported;
  }

  AXError readWindow(AtspiElement& e, AXValue& out) {
    if (e.isApplication) return AXError::attributeUnsupported;
    std::shared_ptr<AtspiElement> current = e.app->element(e.ref);
    for (int step = 0; step < kMaxParentSteps; ++step) {
      if (AXError err = current->need(bit(kFactParent)); err != AXError::success) return err;
      ObjectRef parent;
      {
        std::lock_guard lock(current->mutex);
        parent = current->facts.parent;
      }
      if (isNullRef(parent)) return AXError::noValue;
      if (parent.path == kRootPath) {
        out = AXValue(AXElementRef(current));
        return AXError::success;
      }
      current = e.app->element(parent);
    }
    return AXError::noValue;
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<Accessibility> createAtspiAccessibility(std::shared_ptr<Display> mainDisplay,
                                                        AtspiOptions options) {
  return std::make_unique<AtspiAccessibility>(std::move(mainDisplay), options);
}

}  // namespace kestrune::platform
