// The Qt-backed event loop: posts from other threads, timer order, cancellation.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <thread>

#include "app/qt_event_loop.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Made once on first call; argc and argv are static because QCoreApplication keeps references to
// them for its whole life.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "qt_event_loop_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TEST(QtEventLoopTest, RunsPostsAndTimersOnTheLoopThread) {
  QCoreApplication& app = application();
  QtEventLoop loop;
  const auto loopThread = std::this_thread::get_id();
  std::vector<std::string> events;
  bool posted = false;
  const SteadyTime start = loop.now();

  loop.postAfter(30ms, [&] { events.push_back("30ms"); });
  const TimerHandle cancelled = loop.postAfter(10ms, [&] { events.push_back("cancelled"); });
  // Fires before the 10 ms timer is due and cancels it, so the expected order is "5ms" then "30ms"
  // with no "cancelled".
  loop.postAfter(5ms, [&] {
    events.push_back("5ms");
    loop.cancel(cancelled);
  });
  loop.postAfter(40ms, [&] { app.quit(); });
  // The post comes from another thread; the join finishes before exec starts, so the callback is
  // already queued and must still run on the loop's thread.
  std::jthread worker([&] {
    loop.post([&] {
      EXPECT_EQ(std::this_thread::get_id(), loopThread);
      posted = true;
    });
  });
  worker.join();
  app.exec();

  EXPECT_TRUE(posted);
  EXPECT_EQ(events, (std::vector<std::string>{"5ms", "30ms"}));
  // The quit timer is due at 40 ms, so at least that much time has passed when exec returns.
  EXPECT_GE(loop.now() - start, 40ms);
  loop.cancel(cancelled);  // already gone: nothing happens
  loop.cancel(TimerHandle{});
}

}  // namespace
}  // namespace kestrune
