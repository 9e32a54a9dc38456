#pragma once

// Benchmark helpers that speak to the accessibility bus directly: a monitor that counts the
// method calls the bus daemon carries, and the pipelined floor of a walk (every fact of a whole
// level of the tree asked at once on one connection), against which a snapshot's reads of the
// same facts are measured.

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/atspi/dbus_link.h"

namespace kestrune::bench {

// The session's accessibility bus address, or empty.
inline std::string accessibilityBusAddress() {
  using namespace platform::atspi;
  auto session = Connection::openSession(2000);
  if (!session) return {};
  Message m = Message::methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  Reply reply = session->call(m, 2000);
  std::string address;
  Reader r(reply.message.get());
  if (!reply.ok() || !r.readString(address)) return {};
  return address;
}

// Counts the method calls that pass through the bus daemon while it runs.
class BusCallMonitor {
 public:
  explicit BusCallMonitor(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address.c_str(), &error);
    if (connection_ == nullptr || !dbus_bus_register(connection_, &error)) {
      dbus_error_free(&error);
      return;
    }
    DBusMessage* m = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    DBusMessageIter it, rules;
    dbus_message_iter_init_append(m, &it);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &rules);
    const char* rule = "type='method_call'";
    dbus_message_iter_append_basic(&rules, DBUS_TYPE_STRING, &rule);
    dbus_message_iter_close_container(&it, &rules);
    const dbus_uint32_t flags = 0;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &flags);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, m, 2000, &error);
    dbus_message_unref(m);
    if (reply == nullptr) {
      dbus_error_free(&error);
      return;
    }
    dbus_message_unref(reply);
    ok_ = true;
    reader_ = std::thread([this] {
      while (!stop_) {
        if (!dbus_connection_read_write(connection_, 20)) break;
        while (DBusMessage* msg = dbus_connection_pop_message(connection_)) {
          if (dbus_message_get_type(msg) == DBUS_MESSAGE_TYPE_METHOD_CALL) ++calls_;
          dbus_message_unref(msg);
        }
      }
    });
  }
  ~BusCallMonitor() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  BusCallMonitor(const BusCallMonitor&) = delete;
  BusCallMonitor& operator=(const BusCallMonitor&) = delete;

  bool ok() const { return ok_; }
  // Calls seen so far; waits a moment first so that calls already sent have arrived.
  int64_t calls() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return calls_;
  }

 private:
  DBusConnection* connection_ = nullptr;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> calls_{0};
  std::thread reader_;
};

// The floor of reading role, states, frame, name, description, actions and children of every
// element below `root` of the application at `bus`: each level of the tree is asked in one
// round, every call of it sent before any answer is awaited, on one connection. Gives the
// number of elements read, at most `maxNodes` (the snapshot's budget).
inline size_t pipelinedFloorWalk(platform::atspi::Connection& c, const std::string& bus, const std::string& root,
                                 size_t maxNodes) {
  using namespace platform::atspi;
  std::vector<std::string> level{root};
  size_t nodes = 0;
  while (!level.empty() && nodes < maxNodes) {
    if (level.size() > maxNodes - nodes) level.resize(maxNodes - nodes);
    nodes += level.size();
    std::vector<Message> calls;
    for (const auto& path : level) {
      calls.push_back(Message::methodCall(bus, path, "org.a11y.atspi.Accessible", "GetRole"));
      calls.push_back(Message::methodCall(bus, path, "org.a11y.atspi.Accessible", "GetState"));
      Message extents = Message::methodCall(bus, path, "org.a11y.atspi.Component", "GetExtents");
      extents.addUint32(0);
      calls.push_back(std::move(extents));
      for (const char* property : {"Name", "Description"}) {
        Message get = Message::methodCall(bus, path, "org.freedesktop.DBus.Properties", "Get");
        get.addString("org.a11y.atspi.Accessible").addString(property);
        calls.push_back(std::move(get));
      }
      calls.push_back(Message::methodCall(bus, path, "org.a11y.atspi.Action", "GetActions"));
      calls.push_back(Message::methodCall(bus, path, "org.a11y.atspi.Accessible", "GetChildren"));
    }
    auto replies = c.callAll(calls, 5000);
    std::vector<std::string> next;
    for (size_t i = 6; i < replies.size(); i += 7) {
      std::vector<ObjectRef> children;
      Reader r(replies[i].message.get());
      if (!replies[i].ok() || !r.readObjectRefArray(children)) continue;
      for (auto& child : children) {
        if (child.bus == bus && child.path != kNullPath) next.push_back(std::move(child.path));
      }
    }
    level = std::move(next);
  }
  return nodes;
}

// The unique bus name of the application of a process, through the registry.
inline std::string applicationBus(platform::atspi::Connection& c, int32_t pid) {
  using namespace platform::atspi;
  Message list = Message::methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                     "org.a11y.atspi.Accessible", "GetChildren");
  Reply reply = c.call(list, 2000);
  std::vector<ObjectRef> apps;
  Reader r(reply.message.get());
  if (!reply.ok() || !r.readObjectRefArray(apps)) return {};
  for (const auto& app : apps) {
    Message m = Message::busMethodCall("GetConnectionUnixProcessID");
    m.addString(app.bus);
    Reply p = c.call(m, 2000);
    uint32_t found = 0;
    Reader pr(p.message.get());
    if (p.ok() && pr.readUint32(found) && static_cast<int32_t>(found) == pid) return app.bus;
  }
  return {};
}

}  // namespace kestrune::bench
