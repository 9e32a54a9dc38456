#include "platform/atspi/connection_pool.h"

namespace kestrune::platform::atspi {

namespace {
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
}  // namespace

bool ConnectionPool::ensureSessionLocked() {
  if (session_ && session_->connected()) return true;
  session_ = Connection::openSession(callTimeoutMs_);
  statusEnabled_.reset();
  statusChanged_ = true;
  statusWatched_ = false;
  if (!session_) return false;
  const auto changed = [this](DBusMessage*) { statusChanged_ = true; };
  statusWatched_ =
      session_->watchSignals("type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',"
                             "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                             "arg0='org.a11y.Status'",
                             changed) &&
      session_->watchSignals("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.a11y.Bus'",
                             changed);
  return true;
}

Reply ConnectionPool::sessionCall(Message& m) {
  std::lock_guard lock(sessionMutex_);
  if (!ensureSessionLocked()) return Reply::disconnected();
  return session_->call(m, callTimeoutMs_);
}

bool ConnectionPool::accessibilityEnabled(bool& enabled, bool fresh) {
  std::lock_guard lock(sessionMutex_);
  if (!ensureSessionLocked()) return false;
  session_->pollSignals();
  if (!fresh && statusWatched_ && !statusChanged_ && statusEnabled_) {
    enabled = *statusEnabled_;
    return true;
  }
  // A change announced while this reading is under way is read again next time.
  statusChanged_ = false;
  Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get");
  m.addString("org.a11y.Status").addString("IsEnabled");
  Reply reply = session_->call(m, callTimeoutMs_);
  Reader r(reply.message.get());
  auto v = r.recurse();
  if (!reply.ok() || !v || !v->readBool(enabled)) {
    statusEnabled_.reset();
    return false;
  }
  statusEnabled_ = enabled;
  return true;
}

// Two threads that both find the address unknown both look it up; the first to finish keeps its
// listener.
std::string ConnectionPool::busAddress() {
  {
    std::lock_guard lock(mutex_);
    if (!address_.empty()) return address_;
  }
  Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  Reply reply = sessionCall(m);
  std::string found;
  Reader r(reply.message.get());
  if (!reply.ok() || !r.readString(found) || found.empty()) return {};
  std::unique_ptr<Connection> registered = registerListener(found);
  std::lock_guard lock(mutex_);
  if (address_.empty()) {
    address_ = found;
    if (!listener_) listener_ = std::move(registered);
  }
  return address_;
}

// Toolkits built on the ATK bridge only keep (and answer) their object cache once some client
// listens for events. One registration for a rare event type keeps it on for as long as our
// connection lives, at the price of nothing but those rare events.
std::unique_ptr<Connection> ConnectionPool::registerListener(const std::string& busAddress) {
  if (!keepCachesOn_) return nullptr;
  auto connection = Connection::open(busAddress, callTimeoutMs_);
  if (!connection) return nullptr;
  Message m = Message::methodCall(kRegistryName, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                  "RegisterEvent");
  m.addString("object:children-changed").addStringArray({}).addString("");
  Reply reply = connection->call(m, callTimeoutMs_);
  if (!reply.ok()) {
    Message older = Message::methodCall(kRegistryName, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                        "RegisterEvent");
    older.addString("object:children-changed");
    connection->call(older, callTimeoutMs_);
  }
  return connection;
}

std::unique_ptr<Connection> ConnectionPool::acquire() {
  std::string addr = busAddress();
  if (addr.empty()) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  auto c = Connection::open(addr, callTimeoutMs_);
  if (!c) {
    // The bus may have been restarted at another address: look it up again next time.
    std::unique_ptr<Connection> stale;
    std::lock_guard lock(mutex_);
    if (address_ == addr) {
      address_.clear();
      stale = std::move(listener_);
    }
  }
  return c;
}

void ConnectionPool::release(std::unique_ptr<Connection> c) {
  if (!c || !c->connected()) return;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(c));
}

std::optional<int32_t> ConnectionPool::knownProcess(const std::string& bus) {
  std::lock_guard lock(mutex_);
  const auto it = pidByBus_.find(bus);
  if (it == pidByBus_.end()) return std::nullopt;
  return it->second;
}

void ConnectionPool::noteProcess(const std::string& bus, int32_t pid) {
  std::lock_guard lock(mutex_);
  pidByBus_[bus] = pid;
}

}  // namespace kestrune::platform::atspi
