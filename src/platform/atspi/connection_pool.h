#pragma once

// The back end's connections to the accessibility bus: its address (looked up through the
// session bus), a pool of private connections that requests borrow one at a time, the event
// registration that keeps toolkits' object caches on, and the process ids behind bus names.
//
// Round trips to other processes (the address look-up, the registration, opening a connection)
// never run under the pool's lock, so a lease never waits for another thread's round trip.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/atspi/dbus_link.h"

namespace kestrune::platform::atspi {

class ConnectionPool {
 public:
  // `keepCachesOn`: register for a rare event once the bus is found (see registerListener).
  ConnectionPool(int callTimeoutMs, bool keepCachesOn)
      : callTimeoutMs_(callTimeoutMs), keepCachesOn_(keepCachesOn) {}
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  int callTimeoutMs() const { return callTimeoutMs_; }

  // One call on the session bus, over a connection kept for the pool's lifetime (the trust
  // check asks twice a second).
  Reply sessionCall(Message& m);

  // org.a11y.Status's IsEnabled, as the accessibility bus's launcher says: read once and kept,
  // and read again only after the launcher announced a change (its PropertiesChanged signal, or
  // a new owner of its name), or when asked for a fresh reading. Where the session bus refuses
  // to announce the changes, every call reads. False when it cannot be read.
  bool accessibilityEnabled(bool& enabled, bool fresh = false);

  // The accessibility bus address; empty while there is none.
  std::string busAddress();

  // A connection of its own for one request, or nothing when the bus cannot be reached.
  std::unique_ptr<Connection> acquire();
  void release(std::unique_ptr<Connection> c);

  // The process id behind a unique bus name, when known (unique names are never reused, so a
  // known one never goes stale).
  std::optional<int32_t> knownProcess(const std::string& bus);
  void noteProcess(const std::string& bus, int32_t pid);

 private:
  std::unique_ptr<Connection> registerListener(const std::string& busAddress);

  const int callTimeoutMs_;
  const bool keepCachesOn_;

  std::mutex mutex_;
  std::string address_;  // empty until found
  std::vector<std::unique_ptr<Connection>> idle_;
  // Holds the event-listener registration that makes toolkits answer the bulk cache read.
  std::unique_ptr<Connection> listener_;
  std::unordered_map<std::string, int32_t> pidByBus_;

  bool ensureSessionLocked();

  std::mutex sessionMutex_;
  std::unique_ptr<Connection> session_;
  // The kept IsEnabled reading (under sessionMutex_).
  bool statusWatched_ = false;
  bool statusChanged_ = true;
  std::optional<bool> statusEnabled_;
};

// A borrowed connection, given back when the borrower is done.
class Lease {
 public:
  explicit Lease(ConnectionPool& pool) : pool_(pool), c_(pool.acquire()) {}
  ~Lease() { pool_.release(std::move(c_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection* operator->() const { return c_.get(); }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  ConnectionPool& pool_;
  std::unique_ptr<Connection> c_;
};

}  // namespace kestrune::platform::atspi
