#pragma once

// A thin owner layer over libdbus for the accessibility client: private connections, method
// calls sent together and answered together, the argument shapes AT-SPI calls take, and a reader
// for the reply shapes it uses. Every use of libdbus's own marshalling and error names is in
// here; only the accessibility back end includes this.

#include <dbus/dbus.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::platform::atspi {

// An AT-SPI object reference: the owning connection's bus name and the object path.
struct ObjectRef {
  std::string bus;
  std::string path;
  bool operator==(const ObjectRef&) const = default;
};

inline constexpr const char* kNullPath = "/org/a11y/atspi/null";

class Message {
 public:
  Message() = default;
  explicit Message(DBusMessage* m) : m_(m) {}
  Message(Message&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
  Message& operator=(Message&& o) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  static Message methodCall(const std::string& bus, const std::string& path, const char* interface,
                            const char* method);
  DBusMessage* get() const { return m_; }
  explicit operator bool() const { return m_ != nullptr; }

  // Appending arguments (only the kinds the client sends).
  Message& addString(const std::string& s);
  Message& addInt32(int32_t v);
  Message& addUint32(uint32_t v);
  Message& addBool(bool v);
  Message& addStringArray(const std::vector<std::string>& v);
  // A boolean wrapped in a variant (the value of Properties.Set).
  Message& addVariantBool(bool v);
  // The match rule of Collection.GetMatches, (aiia{ss}iaiiasib): elements that have all of
  // the states in `states` (two 32-bit words), any attributes, roles and interfaces, not
  // inverted.
  Message& addAllStatesMatchRule(const std::array<uint32_t, 2>& states);

  // A call to the message bus itself (org.freedesktop.DBus).
  static Message busMethodCall(const char* method);

 private:
  DBusMessage* m_ = nullptr;
};

// The outcome of one call: a reply, or the name of the error that came back instead (time-outs
// come back as org.freedesktop.DBus.Error.NoReply).
struct Reply {
  Message message;
  std::string error;  // empty on success
  bool ok() const { return error.empty() && static_cast<bool>(message); }
  // The reply of a call that could not be made: no connection.
  static Reply disconnected();
};

// What a failed call's error name says, in the terms the accessibility client acts on.
enum class CallFailure {
  noAnswer,     // no reply in time
  gone,         // the target or its object does not exist (any more)
  unsupported,  // the object lacks the method, interface or property
  unknownObject,  // as `gone`, but some toolkits say this for a missing interface
  other,
};
CallFailure classify(const std::string& errorName);

// Reads the arguments of a reply in order. Every read checks the type; a mismatch makes the
// read fail (false) and leaves the reader where it was.
class Reader {
 public:
  explicit Reader(DBusMessage* m);
  explicit Reader(DBusMessageIter it) : it_(it), valid_(true) {}

  bool atEnd() const;
  int type() const;
  bool isArray() const;
  bool next();
  bool readString(std::string& out);
  bool readObjectPath(std::string& out);
  bool readUint32(uint32_t& out);
  bool readInt32(int32_t& out);
  bool readBool(bool& out);
  bool readDouble(double& out);
  // A number of any numeric D-Bus type.
  bool readNumber(double& out);
  bool readObjectRef(ObjectRef& out);                      // (so)
  bool readObjectRefArray(std::vector<ObjectRef>& out);    // a(so)
  bool readStringArray(std::vector<std::string>& out);     // as
  bool readUint32Array(std::vector<uint32_t>& out);        // au
  // Enters a container (struct, array, variant, dict entry) at the current position.
  std::optional<Reader> recurse() const;

 private:
  bool readBasic(int dbusType, void* out);
  bool readText(int dbusType, std::string& out);

  mutable DBusMessageIter it_{};  // libdbus reads through a non-const iterator
  bool valid_ = false;
};

class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A private connection to the bus at `address`, registered (Hello) so it can make calls.
  static std::unique_ptr<Connection> open(const std::string& address, int timeoutMs);
  // A private connection straight to one peer (an application's own server): no bus, no Hello;
  // calls go to the peer whatever their destination says.
  static std::unique_ptr<Connection> openPeer(const std::string& address);
  // A private connection to the session bus.
  static std::unique_ptr<Connection> openSession(int timeoutMs);

  bool connected() const;
  // Sends every call before waiting for any answer, then collects the answers in order, so
  // that n calls cost one round trip plus the target's own work.
  //
  // A call gives up once the target has been silent for `timeoutMs`. With `progress` (the
  // steady-clock time in nanoseconds of the target's latest answer to anyone, shared by all
  // callers of that target) a target that keeps answering other callers counts as busy, not
  // hung, and the wait goes on, up to `maxWaitMs` in all.
  std::vector<Reply> callAll(std::vector<Message>& calls, int timeoutMs,
                             std::atomic<int64_t>* progress = nullptr, int maxWaitMs = 0);
  Reply call(Message& call, int timeoutMs);

  // Asks the bus for the signals that match `rule` (a D-Bus match rule) and calls onSignal for
  // each one as it is read, during calls on this connection or in pollSignals. False when the
  // bus refused the rule. onSignal runs on the thread that reads, with that thread's locks.
  bool watchSignals(const std::string& rule, std::function<void(DBusMessage*)> onSignal);
  // Reads and handles whatever has arrived, without waiting.
  void pollSignals();

 private:
  explicit Connection(DBusConnection* c) : c_(c) {}
  std::vector<Reply> collectReplies(std::vector<Message>& calls, int timeoutMs, std::atomic<int64_t>* progress,
                                    int maxWaitMs);
  std::vector<Reply> awaitPendingCalls(std::vector<Message>& calls, int timeoutMs, std::atomic<int64_t>* progress,
                                       int maxWaitMs);
  static DBusHandlerResult filter(DBusConnection* c, DBusMessage* m, void* data);
  DBusConnection* c_;
  std::vector<std::unique_ptr<std::function<void(DBusMessage*)>>> watches_;
};

}  // namespace kestrune::platform::atspi
