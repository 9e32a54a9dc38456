/*
 * Wraps libdbus for the accessibility back end. Message builds method calls, and once building
 * fails every appender does nothing. Reader walks a reply's arguments, checking each type and
 * moving on only when a read succeeds. Connection opens private connections and sends calls in
 * batches through callAll, which answers at once with no-reply errors for a stopped job. Otherwise
 * it either picks the replies out of the incoming queue itself or, on connections with signal
 * watches, lets libdbus's pending calls and dispatch run so the filters see every message. Both
 * waits share one deadline per batch, which is pushed back while a shared progress counter shows
 * the target answering, but never past a hard end.
 */
#include "platform/atspi/dbus_link.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/accessibility.h"

namespace kestrune::platform::atspi {

namespace {

// libdbus must have its thread support set up before connections are used from several threads;
// the once_flag makes the first connection opened in the process do it, and only once.
void initThreads() {
  static std::once_flag once;
  std::call_once(once, [] { dbus_threads_init_default(); });
}

}  // namespace

// The source is left empty so its destructor does not unref the message this one now holds; the
// self check keeps a self-move from unrefing the message it would keep.
Message& Message::operator=(Message&& o) noexcept {
  if (this != &o) {
    if (m_) dbus_message_unref(m_);
    m_ = o.m_;
    o.m_ = nullptr;
  }
  return *this;
}

Message::~Message() {
  if (m_) dbus_message_unref(m_);
}

// An invalid bus name or path gives an empty Message: every add call then does nothing, and
// collectReplies or awaitPendingCalls answer it with DBUS_ERROR_INVALID_ARGS instead of sending
// it.
Message Message::methodCall(const std::string& bus, const std::string& path, const char* interface,
                            const char* method) {
  // Names come from the bus itself and paths from replies that libdbus validated; a malformed
  // one still must not abort the process, so check before handing them over.
  if (!dbus_validate_bus_name(bus.c_str(), nullptr) || !dbus_validate_path(path.c_str(), nullptr)) {
    return Message();
  }
  return Message(dbus_message_new_method_call(bus.c_str(), path.c_str(), interface, method));
}

// A string that is not valid UTF-8 is sent as an empty string, because libdbus refuses such a
// string argument.
Message& Message::addString(const std::string& s) {
  if (m_) {
    const char* p = s.c_str();
    if (!dbus_validate_utf8(p, nullptr)) p = "";
    dbus_message_append_args(m_, DBUS_TYPE_STRING, &p, DBUS_TYPE_INVALID);
  }
  return *this;
}

Message& Message::addInt32(int32_t v) {
  if (m_) dbus_message_append_args(m_, DBUS_TYPE_INT32, &v, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::addUint32(uint32_t v) {
  if (m_) dbus_message_append_args(m_, DBUS_TYPE_UINT32, &v, DBUS_TYPE_INVALID);
  return *this;
}

Message& Message::addBool(bool v) {
  if (m_) {
    dbus_bool_t b = v ? TRUE : FALSE;
    dbus_message_append_args(m_, DBUS_TYPE_BOOLEAN, &b, DBUS_TYPE_INVALID);
  }
  return *this;
}

// Appends one "as" argument; an empty vector gives an empty array, as the pool's RegisterEvent
// call sends.
Message& Message::addStringArray(const std::vector<std::string>& v) {
  if (!m_) return *this;
  DBusMessageIter it, sub;
  dbus_message_iter_init_append(m_, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &sub);
  for (const auto& s : v) {
    const char* p = s.c_str();
    dbus_message_iter_append_basic(&sub, DBUS_TYPE_STRING, &p);
  }
  dbus_message_iter_close_container(&it, &sub);
  return *this;
}

// Appends one variant holding a boolean, the form a property value takes in a Properties.Set call.
Message& Message::addVariantBool(bool v) {
  if (!m_) return *this;
  DBusMessageIter it, variant;
  dbus_message_iter_init_append(m_, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING, &variant);
  dbus_bool_t b = v ? TRUE : FALSE;
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
  dbus_message_iter_close_container(&it, &variant);
  return *this;
}

// Builds one Collection match rule struct, in order: the two state words, a match type, an empty
// attribute dict, a match type, an empty role array, a match type, an empty interface array, a
// match type, and invert false. Only the states carry a condition, and every match type is the
// same "all" value.
Message& Message::addAllStatesMatchRule(const std::array<uint32_t, 2>& states) {
  if (!m_) return *this;
  DBusMessageIter it, rule, arr, dict;
  dbus_message_iter_init_append(m_, &it);
  dbus_message_iter_open_container(&it, DBUS_TYPE_STRUCT, nullptr, &rule);
  const int32_t all = 1;  // match type "all"
  dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "i", &arr);
  // The rule's state array is typed "ai", so each unsigned 32-bit word is passed as int32 with the
  // same bits.
  const int32_t words[2] = {static_cast<int32_t>(states[0]), static_cast<int32_t>(states[1])};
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
  return *this;
}

// Calls to the message bus itself skip the validation in methodCall, since their name and path are
// libdbus constants.
Message Message::busMethodCall(const char* method) {
  return Message(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method));
}

// A reply with no message and a disconnected error, which sessionCall returns when no session bus
// can be opened.
Reply Reply::disconnected() {
  Reply failed;
  failed.error = DBUS_ERROR_DISCONNECTED;
  return failed;
}

// Sorts an error name into a coarse kind. Time-outs become noAnswer. A missing owner, an unknown
// service or a lost connection (including the DBUS_ERROR_DISCONNECTED set here for calls never
// sent) become gone. Unknown methods, interfaces or properties become unsupported. Any other name,
// the empty one included, is other.
CallFailure classify(const std::string& name) {
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
    return CallFailure::noAnswer;
  }
  if (name == DBUS_ERROR_UNKNOWN_OBJECT) return CallFailure::unknownObject;
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER || name == DBUS_ERROR_DISCONNECTED) {
    return CallFailure::gone;
  }
  if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
      name == DBUS_ERROR_UNKNOWN_PROPERTY || name == DBUS_ERROR_NOT_SUPPORTED) {
    return CallFailure::unsupported;
  }
  return CallFailure::other;
}

// A null message, as a failed call carries, gives an invalid Reader: atEnd is true and every read
// fails.
Reader::Reader(DBusMessage* m) {
  valid_ = m != nullptr && dbus_message_iter_init(m, &it_);
}

bool Reader::atEnd() const { return !valid_ || dbus_message_iter_get_arg_type(&it_) == DBUS_TYPE_INVALID; }

int Reader::type() const {
  return valid_ ? dbus_message_iter_get_arg_type(&it_) : DBUS_TYPE_INVALID;
}

bool Reader::isArray() const { return type() == DBUS_TYPE_ARRAY; }

bool Reader::next() {
  if (!valid_) return false;
  dbus_message_iter_next(&it_);
  return true;
}

// Reads and advances only when the type matches; on a mismatch the position stays, so the caller
// may try another type at the same argument.
bool Reader::readBasic(int dbusType, void* out) {
  if (type() != dbusType) return false;
  dbus_message_iter_get_basic(&it_, out);
  next();
  return true;
}

// A null string pointer is read as an empty string.
bool Reader::readText(int dbusType, std::string& out) {
  const char* s = nullptr;
  if (!readBasic(dbusType, &s)) return false;
  out = s ? s : "";
  return true;
}

bool Reader::readString(std::string& out) { return readText(DBUS_TYPE_STRING, out); }
bool Reader::readObjectPath(std::string& out) { return readText(DBUS_TYPE_OBJECT_PATH, out); }
bool Reader::readUint32(uint32_t& out) { return readBasic(DBUS_TYPE_UINT32, &out); }
bool Reader::readInt32(int32_t& out) { return readBasic(DBUS_TYPE_INT32, &out); }
bool Reader::readDouble(double& out) { return readBasic(DBUS_TYPE_DOUBLE, &out); }

bool Reader::readBool(bool& out) {
  dbus_bool_t b = FALSE;
  if (!readBasic(DBUS_TYPE_BOOLEAN, &b)) return false;
  out = b != FALSE;
  return true;
}

// Accepts any numeric D-Bus type as a double; a UINT32 of 4000000000 reads as 4e9, while 64-bit
// values beyond 2^53 lose precision. Any other type returns false without advancing.
bool Reader::readNumber(double& out) {
  DBusBasicValue v{};
  switch (type()) {
    case DBUS_TYPE_DOUBLE: dbus_message_iter_get_basic(&it_, &v); out = v.dbl; break;
    case DBUS_TYPE_INT32: dbus_message_iter_get_basic(&it_, &v); out = v.i32; break;
    case DBUS_TYPE_UINT32: dbus_message_iter_get_basic(&it_, &v); out = v.u32; break;
    case DBUS_TYPE_INT64: dbus_message_iter_get_basic(&it_, &v); out = static_cast<double>(v.i64); break;
    case DBUS_TYPE_UINT64: dbus_message_iter_get_basic(&it_, &v); out = static_cast<double>(v.u64); break;
    case DBUS_TYPE_INT16: dbus_message_iter_get_basic(&it_, &v); out = v.i16; break;
    case DBUS_TYPE_UINT16: dbus_message_iter_get_basic(&it_, &v); out = v.u16; break;
    case DBUS_TYPE_BYTE: dbus_message_iter_get_basic(&it_, &v); out = v.byt; break;
    default: return false;
  }
  next();
  return true;
}

// Gives a Reader over the container's contents without moving this one, so readers of whole
// containers call next() themselves after consuming it; any other type, or an invalid Reader,
// gives nothing.
std::optional<Reader> Reader::recurse() const {
  switch (type()) {
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_ARRAY:
    case DBUS_TYPE_VARIANT:
    case DBUS_TYPE_DICT_ENTRY: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(&it_, &sub);
      return Reader(sub);
    }
    default:
      return std::nullopt;
  }
}

// Reads a struct whose first two fields are a string bus name and an object path; further fields
// are ignored. On failure both the position and `out` are left as they were.
bool Reader::readObjectRef(ObjectRef& out) {
  auto s = recurse();
  if (!s || type() != DBUS_TYPE_STRUCT) return false;
  ObjectRef r;
  if (!s->readString(r.bus) || !s->readObjectPath(r.path)) return false;
  out = std::move(r);
  next();
  return true;
}

// All or nothing: `out` is replaced and the position advanced only when every element reads as a
// reference; one bad element leaves both unchanged. recurse cannot fail here, since the type was
// checked to be an array.
bool Reader::readObjectRefArray(std::vector<ObjectRef>& out) {
  if (type() != DBUS_TYPE_ARRAY) return false;
  auto s = recurse();
  std::vector<ObjectRef> refs;
  while (!s->atEnd()) {
    ObjectRef r;
    if (!s->readObjectRef(r)) return false;
    refs.push_back(std::move(r));
  }
  out = std::move(refs);
  next();
  return true;
}

// The same all-or-nothing rule, for an array of strings.
bool Reader::readStringArray(std::vector<std::string>& out) {
  if (type() != DBUS_TYPE_ARRAY) return false;
  auto s = recurse();
  std::vector<std::string> values;
  while (!s->atEnd()) {
    std::string v;
    if (!s->readString(v)) return false;
    values.push_back(std::move(v));
  }
  out = std::move(values);
  next();
  return true;
}

// The same all-or-nothing rule, for an array of unsigned 32-bit values.
bool Reader::readUint32Array(std::vector<uint32_t>& out) {
  if (type() != DBUS_TYPE_ARRAY) return false;
  auto s = recurse();
  std::vector<uint32_t> values;
  while (!s->atEnd()) {
    uint32_t v = 0;
    if (!s->readUint32(v)) return false;
    values.push_back(v);
  }
  out = std::move(values);
  next();
  return true;
}

// The filters are removed first so no signal reaches a watch function during teardown; the
// functions themselves are freed afterwards with watches_. A private connection has to be closed
// before its last unref.
Connection::~Connection() {
  for (auto& watch : watches_) dbus_connection_remove_filter(c_, &Connection::filter, watch.get());
  dbus_connection_close(c_);
  dbus_connection_unref(c_);
}

// Sends Hello through this class's own call so it honours timeoutMs, then records the unique name
// so libdbus treats the connection as registered. On any failure the unique_ptr closes the
// connection and nothing is returned.
std::unique_ptr<Connection> Connection::open(const std::string& address, int timeoutMs) {
  auto connection = openPeer(address);
  if (connection == nullptr) return nullptr;
  // Hello, with our own time-out rather than libdbus's default of 25 s.
  Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                             "Hello"));
  Reply reply = connection->call(hello, timeoutMs);
  std::string name;
  Reader r(reply.message.get());
  if (!reply.ok() || !r.readString(name) || !dbus_bus_set_unique_name(connection->c_, name.c_str())) {
    return nullptr;
  }
  return connection;
}

// Exit-on-disconnect is turned off so that losing the bus closes this connection without ending
// the process.
std::unique_ptr<Connection> Connection::openPeer(const std::string& address) {
  initThreads();
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  if (c == nullptr) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  return std::unique_ptr<Connection>(new Connection(c));
}

std::unique_ptr<Connection> Connection::openSession(int timeoutMs) {
  // The session bus's address as libdbus would find it, without its fallback of starting a bus
  // of its own ("autolaunch") when there is none.
  std::string address;
  // An empty variable counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the address becomes
  // unix:path=/run/user/1000/bus.
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    address = std::string("unix:path=") + runtime + "/bus";
  } else {
    return nullptr;
  }
  return open(address, timeoutMs);
}

bool Connection::connected() const { return dbus_connection_get_is_connected(c_) != FALSE; }

// Only signals reach the watch. Returning not-yet-handled lets the other filters, one per watch,
// and libdbus's own handling see the message too.
DBusHandlerResult Connection::filter(DBusConnection*, DBusMessage* m, void* data) {
  if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL) (*static_cast<std::function<void(DBusMessage*)>*>(data))(m);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Each call adds its own filter, so every watch sees every signal the connection receives, not
// only those matching its own rule. The function is heap-held so the address given to libdbus
// stays valid while watches_ grows.
bool Connection::watchSignals(const std::string& rule, std::function<void(DBusMessage*)> onSignal) {
  DBusError error;
  dbus_error_init(&error);
  dbus_bus_add_match(c_, rule.c_str(), &error);
  if (dbus_error_is_set(&error)) {
    dbus_error_free(&error);
    return false;
  }
  auto watch = std::make_unique<std::function<void(DBusMessage*)>>(std::move(onSignal));
  if (!dbus_connection_add_filter(c_, &Connection::filter, watch.get(), nullptr)) return false;
  watches_.push_back(std::move(watch));
  return true;
}

// Reads whatever is waiting without blocking, then dispatches until the queue is empty so the
// watches run now; it does nothing once the connection is closed.
void Connection::pollSignals() {
  if (!dbus_connection_read_write(c_, 0)) return;
  while (dbus_connection_dispatch(c_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long the current wait may still last: until the target has been silent for the time-out
// (counted from its latest answer to anyone, when that is shared) and never past the hard end.
int64_t waitLeftMs(SteadyClock::time_point start, SteadyClock::time_point hardEnd, std::chrono::milliseconds timeout,
                   const std::atomic<int64_t>* progress) {
  // Example: a 500 ms time-out and a hard end 2000 ms after the start, with another call's answer
  // noted 400 ms after the start; at 450 ms the deadline is start+900, leaving 450 ms. Without
  // progress it would be start+500, leaving 50 ms.
  auto lastSign = start;
  if (progress) {
    lastSign = std::max(lastSign, SteadyClock::time_point(SteadyClock::duration(progress->load(std::memory_order_relaxed))));
  }
  const auto deadline = std::min(hardEnd, lastSign + timeout);
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
}

// Stores steady_clock ticks, the unit waitLeftMs reads back; relaxed order suffices because only
// the time is shared.
void noteAnswer(std::atomic<int64_t>* progress) {
  if (progress) progress->store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// Takes ownership of `m`, since Message unrefs it. An error reply keeps its message so its text
// stays readable, and a missing error name becomes DBUS_ERROR_FAILED.
Reply replyOf(DBusMessage* m) {
  Reply reply;
  reply.message = Message(m);
  if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_ERROR) {
    const char* name = dbus_message_get_error_name(m);
    reply.error = name ? name : DBUS_ERROR_FAILED;
  }
  return reply;
}

}  // namespace

std::vector<Reply> Connection::callAll(std::vector<Message>& calls, int timeoutMs,
                                      std::atomic<int64_t>* progress, int maxWaitMs) {
  // A stopped job sends nothing and gets DBUS_ERROR_NO_REPLY for each call, one reply per message
  // as the callers expect.
  if (currentAXStop.stop_requested()) {
    std::vector<Reply> stopped(calls.size());
    for (auto& r : stopped) r.error = DBUS_ERROR_NO_REPLY;
    return stopped;
  }
  // A connection that watches signals hands every message to its watches, which only libdbus's
  // dispatch does; the others match the answers to their calls themselves.
  return watches_.empty() ? collectReplies(calls, timeoutMs, progress, maxWaitMs)
                          : awaitPendingCalls(calls, timeoutMs, progress, maxWaitMs);
}

// Every call is sent as a plain message and its answer picked out of the incoming queue by its
// serial. libdbus's pending calls would cost, per call, an object, a timer and a ready-made
// time-out error, and a lock taken per call on every look at which have completed: that is much
// of a walk's own work, as most rounds are one or two calls.
std::vector<Reply> Connection::collectReplies(std::vector<Message>& calls, int timeoutMs,
                                              std::atomic<int64_t>* progress, int maxWaitMs) {
  const auto start = SteadyClock::now();
  // With a 500 ms time-out and maxWaitMs of 3000, a target that keeps answering anyone may be
  // waited on for up to 3 s, but 500 ms of silence ends the wait.
  const auto hardEnd = start + std::chrono::milliseconds(std::max(timeoutMs, maxWaitMs));
  const auto timeout = std::chrono::milliseconds(timeoutMs);
  std::vector<Reply> replies(calls.size());
  // Maps each sent serial to its slot; calls that were not sent get their error now and are never
  // waited on.
  std::unordered_map<dbus_uint32_t, size_t> waiting;
  waiting.reserve(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    dbus_uint32_t serial = 0;
    if (!calls[i]) {
      replies[i].error = DBUS_ERROR_INVALID_ARGS;
    } else if (!dbus_connection_send(c_, calls[i].get(), &serial)) {
      replies[i].error = DBUS_ERROR_DISCONNECTED;
    } else {
      waiting.emplace(serial, i);
    }
  }
  // Flushing before the wait puts every call on the wire, so the target can work through them all
  // while the loop waits.
  dbus_connection_flush(c_);
  // A stopped job's calls give up within one slice of the stop.
  const std::stop_token& stop = currentAXStop;
  const bool stoppable = stop.stop_possible();
  bool open = true;
  while (!waiting.empty()) {
    // Everything already read first; answers to calls given up earlier (time-outs, stops) and
    // anything else that arrives are dropped.
    bool answered = false;
    while (DBusMessage* m = dbus_connection_pop_message(c_)) {
      const int type = dbus_message_get_type(m);
      const auto it = type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR
                          ? waiting.find(dbus_message_get_reply_serial(m))
                          : waiting.end();
      if (it == waiting.end()) {
        // A call to us is refused, as libdbus's dispatch would refuse it, rather than left waiting.
        if (type == DBUS_MESSAGE_TYPE_METHOD_CALL && !dbus_message_get_no_reply(m)) {
          if (DBusMessage* refusal = dbus_message_new_error(m, DBUS_ERROR_UNKNOWN_METHOD, "")) {
            dbus_connection_send(c_, refusal, nullptr);
            dbus_message_unref(refusal);
          }
        }
        dbus_message_unref(m);
        continue;
      }
      replies[it->second] = replyOf(m);
      waiting.erase(it);
      answered = true;
    }
    if (answered) noteAnswer(progress);
    // A closed connection ends the wait only after the messages it read before closing have been
    // drained above.
    if (waiting.empty() || !open) break;
    if (stoppable && stop.stop_requested()) break;
    const int64_t left = waitLeftMs(start, hardEnd, timeout, progress);
    if (left <= 0) break;
    // Short slices when others' answers may move the deadline.
    const int64_t slice = progress || stoppable ? std::min<int64_t>(left, 50) : left;
    // False once the connection is closed; what it read before is still collected above.
    open = dbus_connection_read_write(c_, static_cast<int>(slice) + 1) != FALSE;
  }
  // What is left over becomes NO_REPLY while connected and DISCONNECTED once closed, which
  // classify turns into noAnswer or gone.
  const char* unanswered = connected() ? DBUS_ERROR_NO_REPLY : DBUS_ERROR_DISCONNECTED;
  for (const auto& [serial, i] : waiting) replies[i].error = unanswered;
  return replies;
}

std::vector<Reply> Connection::awaitPendingCalls(std::vector<Message>& calls, int timeoutMs,
                                                 std::atomic<int64_t>* progress, int maxWaitMs) {
  const auto start = SteadyClock::now();
  const auto hardEnd = start + std::chrono::milliseconds(std::max(timeoutMs, maxWaitMs));
  const auto timeout = std::chrono::milliseconds(timeoutMs);
  std::vector<DBusPendingCall*> pending(calls.size(), nullptr);
  for (size_t i = 0; i < calls.size(); ++i) {
    // libdbus's own time-out only serves as a backstop; the loop below decides.
    if (calls[i] && !dbus_connection_send_with_reply(c_, calls[i].get(), &pending[i],
                                                     std::max(timeoutMs, maxWaitMs) + 1000)) {
      // A null slot marks a call that was never sent; its error is chosen after the wait.
      pending[i] = nullptr;
    }
  }
  dbus_connection_flush(c_);
  // One deadline for all of them: libdbus's own blocking wait would restart the time-out for
  // each call in turn, so n calls to a hung target would cost n time-outs.
  auto completed = [&] {
    // Unsent slots count as done, so the loop ends once every call actually sent has completed.
    size_t n = 0;
    for (DBusPendingCall* p : pending) {
      if (!p || dbus_pending_call_get_completed(p)) ++n;
    }
    return n;
  };
  const std::stop_token& stop = currentAXStop;
  const bool stoppable = stop.stop_possible();
  size_t done = completed();
  while (done < pending.size()) {
    if (stoppable && stop.stop_requested()) break;
    const int64_t left = waitLeftMs(start, hardEnd, timeout, progress);
    if (left <= 0) break;
    const int64_t slice = progress || stoppable ? std::min<int64_t>(left, 50) : left;
    // Dispatch both completes pending calls and runs the signal filters; it returns false once the
    // connection is closed.
    if (!dbus_connection_read_write_dispatch(c_, static_cast<int>(slice) + 1)) break;
    const size_t now = completed();
    if (now > done) noteAnswer(progress);
    done = now;
  }
  std::vector<Reply> replies(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    if (pending[i] == nullptr) {
      // As in collectReplies: an empty message gets INVALID_ARGS, and a failed send gets
      // DISCONNECTED.
      replies[i].error = calls[i] ? DBUS_ERROR_DISCONNECTED : DBUS_ERROR_INVALID_ARGS;
      continue;
    }
    DBusMessage* m = nullptr;
    if (dbus_pending_call_get_completed(pending[i])) {
      m = dbus_pending_call_steal_reply(pending[i]);
    } else {
      // An unanswered call is cancelled so libdbus drops its late reply; every pending call is
      // unreferenced either way.
      dbus_pending_call_cancel(pending[i]);
    }
    dbus_pending_call_unref(pending[i]);
    if (m == nullptr) {
      replies[i].error = connected() ? DBUS_ERROR_NO_REPLY : DBUS_ERROR_DISCONNECTED;
      continue;
    }
    replies[i] = replyOf(m);
  }
  return replies;
}

// Runs one message as a batch of one with callAll's default progress and wait limit, then moves
// the message back into the caller's variable.
Reply Connection::call(Message& call, int timeoutMs) {
  std::vector<Message> calls;
  calls.push_back(std::move(call));
  auto replies = callAll(calls, timeoutMs);
  call = std::move(calls[0]);
  return std::move(replies[0]);
}

}  // namespace kestrune::platform::atspi
