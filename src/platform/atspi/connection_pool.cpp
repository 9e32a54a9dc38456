#include "platform/atspi/connection_pool.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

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

namespace {
// Idle direct connections kept per application: enough for the walk's workers.
constexpr size_t kIdleDirectPerApplication = 8;
constexpr auto kAddressRetry = std::chrono::seconds(5);

int64_t steadyNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
}  // namespace

// The application's own address, asked once per application (again after a look-up that got no
// answer); empty when it has none.
std::string ConnectionPool::directAddress(const std::string& app) {
  {
    std::lock_guard lock(mutex_);
    auto it = direct_.find(app);
    if (it != direct_.end() && it->second.looked && (it->second.retryAtNs == 0 || steadyNs() < it->second.retryAtNs)) {
      return it->second.address;
    }
  }
  std::string found;
  bool answered = false;
  {
    Lease c(*this);
    if (c) {
      Message m = Message::methodCall(app, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
                                      "GetApplicationBusAddress");
      Reply reply = c->call(m, callTimeoutMs_);
      Reader r(reply.message.get());
      answered = reply.ok() || classify(reply.error) != CallFailure::noAnswer;
      if (!reply.ok() || !r.readString(found)) found.clear();
    }
  }
  std::lock_guard lock(mutex_);
  // An address that is the bus's own is no address of the application's.
  if (found == address_) found.clear();
  DirectLink& link = direct_[app];
  link.looked = true;
  link.address = found;
  link.retryAtNs = answered ? 0 : steadyNs() + std::chrono::nanoseconds(kAddressRetry).count();
  return found;
}

std::unique_ptr<Connection> ConnectionPool::acquireFor(const std::string& app, bool& direct) {
  direct = false;
  if (app.empty() || busAddress().empty()) return acquire();
  const std::string address = directAddress(app);
  if (!address.empty()) {
    {
      std::lock_guard lock(mutex_);
      auto it = direct_.find(app);
      if (it != direct_.end() && !it->second.idle.empty()) {
        auto c = std::move(it->second.idle.back());
        it->second.idle.pop_back();
        direct = true;
        return c;
      }
    }
    if (auto c = Connection::openPeer(address)) {
      direct = true;
      return c;
    }
    // The address does not take connections (any more): use the bus for this application.
    std::lock_guard lock(mutex_);
    auto it = direct_.find(app);
    if (it != direct_.end() && it->second.address == address) it->second.address.clear();
  }
  return acquire();
}

void ConnectionPool::releaseFor(const std::string& app, std::unique_ptr<Connection> c, bool direct) {
  if (!direct) {
    release(std::move(c));
    return;
  }
  // Declared before the lock, so the connections close after it is released.
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard lock(mutex_);
  auto it = direct_.find(app);
  if (!c || !c->connected()) {
    // The application closed its end: it has gone, or restarted its server.
    if (it != direct_.end()) {
      closing = std::move(it->second.idle);
      direct_.erase(it);
    }
    closing.push_back(std::move(c));
  } else if (it == direct_.end() || it->second.idle.size() >= kIdleDirectPerApplication) {
    closing.push_back(std::move(c));
  } else {
    it->second.idle.push_back(std::move(c));
  }
}

void ConnectionPool::keepApplications(const std::vector<std::string>& listed) {
  const std::unordered_set<std::string> keep(listed.begin(), listed.end());
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto it = direct_.begin(); it != direct_.end();) {
      if (keep.count(it->first) == 0) {
        for (auto& c : it->second.idle) closing.push_back(std::move(c));
        it = direct_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

size_t ConnectionPool::directApplicationCount() {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(direct_.begin(), direct_.end(), [](const auto& kv) {
    return !kv.second.address.empty();
  }));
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
