#pragma once

// The back end's connections to the accessibility bus: its address (looked up through the
// session bus), a pool of private connections that requests borrow one at a time, the event
// registration that keeps toolkits' object caches on, and the process ids behind bus names.
//
// Calls to an application go straight to it where it offers a bus address of its own (as AT-SPI
// clients do): the bus daemon then carries no per-element traffic. Those connections are kept
// per application, a few idle ones each, and closed once the application is gone; an
// application without an address of its own is called through the bus.
//
// Round trips to other processes (the address look-ups, the registration, opening a connection)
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

  // A connection for calls to the application with unique bus name `app`: straight to it when it
  // offers its own address, else to the bus. `direct` says which; release it with the same.
  std::unique_ptr<Connection> acquireFor(const std::string& app, bool& direct);
  void releaseFor(const std::string& app, std::unique_ptr<Connection> c, bool direct);
  // Closes the direct connections of every application that is not listed (they have gone).
  void keepApplications(const std::vector<std::string>& listed);
  // Number of applications with a direct connection (for tests and benchmarks).
  size_t directApplicationCount();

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

  // What is known of an application's own address, and its idle direct connections.
  struct DirectLink {
    bool looked = false;      // the application was asked for its address
    std::string address;      // empty: it has none, use the bus
    int64_t retryAtNs = 0;    // a look-up that got no answer is tried again after this time
    std::vector<std::unique_ptr<Connection>> idle;
  };
  std::string directAddress(const std::string& app);
  std::unordered_map<std::string, DirectLink> direct_;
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
  // For calls to one application: straight to it where it can be.
  Lease(ConnectionPool& pool, const std::string& app) : pool_(pool), app_(app), c_(pool.acquireFor(app, direct_)) {}
  ~Lease() {
    if (app_.empty()) pool_.release(std::move(c_));
    else pool_.releaseFor(app_, std::move(c_), direct_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Connection* operator->() const { return c_.get(); }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  ConnectionPool& pool_;
  std::string app_;
  bool direct_ = false;
  std::unique_ptr<Connection> c_;
};

}  // namespace kestrune::platform::atspi
