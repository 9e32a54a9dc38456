// Calls and answers over a private message bus on the loopback: a bus daemon of the test's own
// and a peer on it that answers after a delay each call names, so answers arrive out of order,
// late, or not at all.

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/atspi/dbus_link.h"

namespace kestrune::platform::atspi {
namespace {

using Steady = std::chrono::steady_clock;

// A bus daemon of the test's own; its address, or empty when none could be started.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:tmpdir=/tmp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[512] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) address_ = line;
    if (f != nullptr) std::fclose(f);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A peer on the bus. Echo(delay ms, text) answers `text` after `delay`; CallBack() calls the
// caller's own Ping and answers with the name of the error that call got (or "answered").
class Peer {
 public:
  explicit Peer(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    c_ = dbus_connection_open_private(address.c_str(), &error);
    if (c_ != nullptr && !dbus_bus_register(c_, &error)) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
      c_ = nullptr;
    }
    dbus_error_free(&error);
    if (c_ != nullptr) {
      name_ = dbus_bus_get_unique_name(c_);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~Peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_ != nullptr) {
      dbus_connection_close(c_);
      dbus_connection_unref(c_);
    }
  }
  const std::string& name() const { return name_; }

 private:
  struct Due {
    Steady::time_point at;
    DBusMessage* reply;
  };

  void serve() {
    std::vector<Due> due;
    while (!stop_) {
      dbus_connection_read_write(c_, 5);
      while (DBusMessage* m = dbus_connection_pop_message(c_)) {
        if (dbus_message_is_method_call(m, "test.Peer", "Echo")) {
          int32_t delay = 0;
          const char* text = "";
          dbus_message_get_args(m, nullptr, DBUS_TYPE_INT32, &delay, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
          DBusMessage* reply = dbus_message_new_method_return(m);
          dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
          due.push_back({Steady::now() + std::chrono::milliseconds(delay), reply});
        } else if (dbus_message_is_method_call(m, "test.Peer", "CallBack")) {
          DBusMessage* ping = dbus_message_new_method_call(dbus_message_get_sender(m), "/", "test.Client", "Ping");
          DBusError error;
          dbus_error_init(&error);
          DBusMessage* answer = dbus_connection_send_with_reply_and_block(c_, ping, 2000, &error);
          const char* what = dbus_error_is_set(&error) ? error.name : "answered";
          DBusMessage* reply = dbus_message_new_method_return(m);
          dbus_message_append_args(reply, DBUS_TYPE_STRING, &what, DBUS_TYPE_INVALID);
          dbus_connection_send(c_, reply, nullptr);
          dbus_message_unref(reply);
          dbus_error_free(&error);
          if (answer != nullptr) dbus_message_unref(answer);
          dbus_message_unref(ping);
        }
        dbus_message_unref(m);
      }
      const auto now = Steady::now();
      for (auto it = due.begin(); it != due.end();) {
        if (it->at <= now) {
          dbus_connection_send(c_, it->reply, nullptr);
          dbus_message_unref(it->reply);
          it = due.erase(it);
        } else {
          ++it;
        }
      }
      dbus_connection_flush(c_);
    }
    for (auto& d : due) dbus_message_unref(d.reply);
  }

  DBusConnection* c_ = nullptr;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Message echo(const std::string& peer, int32_t delayMs, const std::string& text) {
  Message m = Message::methodCall(peer, "/", "test.Peer", "Echo");
  m.addInt32(delayMs).addString(text);
  return m;
}

std::string text(const Reply& r) {
  std::string s;
  Reader reader(r.message.get());
  return r.ok() && reader.readString(s) ? s : "error: " + r.error;
}

// A private bus with a peer on it, and our connection to that bus.
class ConnectionLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    peer = std::make_unique<Peer>(bus.address());
    ASSERT_FALSE(peer->name().empty());
    c = Connection::open(bus.address(), 2000);
    ASSERT_NE(c, nullptr);
  }

  PrivateBus bus;
  std::unique_ptr<Peer> peer;
  std::unique_ptr<Connection> c;
};

TEST_F(ConnectionLoopback, AnswersMatchTheirCallsInAnyOrderAndLateOnesAreDropped) {
  // Answered last first.
  std::vector<Message> calls;
  calls.push_back(echo(peer->name(), 120, "a"));
  calls.push_back(echo(peer->name(), 60, "b"));
  calls.push_back(echo(peer->name(), 0, "c"));
  calls.push_back(Message());  // a call that could not be made
  auto replies = c->callAll(calls, 2000);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(text(replies[0]), "a");
  EXPECT_EQ(text(replies[1]), "b");
  EXPECT_EQ(text(replies[2]), "c");
  EXPECT_EQ(classify(replies[3].error), CallFailure::other);

  // One answer outlives the limit: it fails alone, and its late arrival is not taken for the
  // answer of a later call on the same connection. (The limit leaves a busy machine time for the
  // prompt answer; the late one comes well after it.)
  calls.clear();
  calls.push_back(echo(peer->name(), 4000, "late"));
  calls.push_back(echo(peer->name(), 0, "prompt"));
  const auto start = Steady::now();
  replies = c->callAll(calls, 1000);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(3500)) << "the late answer was waited for";
  EXPECT_EQ(classify(replies[0].error), CallFailure::noAnswer);
  EXPECT_EQ(text(replies[1]), "prompt");
  std::this_thread::sleep_for(std::chrono::milliseconds(4200) - (Steady::now() - start));
  Message next = echo(peer->name(), 20, "next");
  EXPECT_EQ(text(c->call(next, 2000)), "next");
}

TEST_F(ConnectionLoopback, ACallToUsWhileWeWaitIsRefusedNotLeftHanging) {
  Message m = Message::methodCall(peer->name(), "/", "test.Peer", "CallBack");
  const auto start = Steady::now();
  EXPECT_EQ(text(c->call(m, 30000)), DBUS_ERROR_UNKNOWN_METHOD);
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(15000)) << "the call ran into its limit";
}

}  // namespace
}  // namespace kestrune::platform::atspi
