// The whole window over a fake desktop: quitting while a job of the window still runs on a worker
// waits for that job before anything it uses goes; so does a start that fails while the desktop's
// first readings still run, and one that fails once the window's parts are built.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/application.h"
#include "app/desktop_platform.h"
#include "app/model/chat_model.h"
#include "app/model/worker_service.h"
#include "app/qt_test_app.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/fake_desktop.h"

#include <QEvent>
#include <QMainWindow>
#include <QWidget>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Holds the trust reading of a HeldAccessibility open: the next reading after hold() waits until
// release(). It outlives the accessibility, so it can tell whether that was destroyed while a
// reading was still inside it.
class ReadingHold {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  bool waitUntilHolding(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return holding_; });
  }
  bool destroyedDuringReading() {
    std::lock_guard lock(mutex_);
    return destroyedDuringReading_;
  }

 private:
  friend class HeldAccessibility;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool holding_ = false;
  int readings_ = 0;
  bool destroyedDuringReading_ = false;
};

// The accessibility of a fake desktop whose trust reading the hold can keep open.
class HeldAccessibility final : public platform::Accessibility {
 public:
  explicit HeldAccessibility(std::shared_ptr<ReadingHold> hold) : hold_(std::move(hold)) {}
  ~HeldAccessibility() override {
    std::lock_guard lock(hold_->mutex_);
    if (hold_->readings_ > 0) hold_->destroyedDuringReading_ = true;
  }

  bool isProcessTrusted() override {
    const std::shared_ptr<ReadingHold> hold = hold_;  // the reading touches nothing of this after the wait
    std::unique_lock lock(hold->mutex_);
    ++hold->readings_;
    if (hold->held_) {
      hold->holding_ = true;
      hold->changed_.notify_all();
      hold->changed_.wait(lock, [&hold] { return !hold->held_; });
    }
    --hold->readings_;
    return false;
  }
  bool enableAccessibility() override { return false; }
  platform::AXElementRef createApplication(int32_t processID) override { return fake_.createApplication(processID); }
  platform::AXError copyAttributeValue(const platform::AXElementRef& element, std::string_view attribute,
                                       platform::AXValue& out) override {
    return fake_.copyAttributeValue(element, attribute, out);
  }
  platform::AXError copyMultipleAttributeValues(const platform::AXElementRef& element,
                                                const std::vector<std::string>& attributes,
                                                std::vector<platform::AXValue>& out) override {
    return fake_.copyMultipleAttributeValues(element, attributes, out);
  }
  platform::AXError getAttributeValueCount(const platform::AXElementRef& element, std::string_view attribute,
                                           int64_t& count) override {
    return fake_.getAttributeValueCount(element, attribute, count);
  }
  platform::AXError copyAttributeValues(const platform::AXElementRef& element, std::string_view attribute,
                                        int64_t index, int64_t maxValues, platform::AXArray& out) override {
    return fake_.copyAttributeValues(element, attribute, index, maxValues, out);
  }
  platform::AXError copyAttributeNames(const platform::AXElementRef& element, std::vector<std::string>& out) override {
    return fake_.copyAttributeNames(element, out);
  }
  platform::AXError copyActionNames(const platform::AXElementRef& element, std::vector<std::string>& out) override {
    return fake_.copyActionNames(element, out);
  }

 private:
  std::shared_ptr<ReadingHold> hold_;
  platform::FakeAccessibility fake_;
};

// Prompts of another window, which the desktop's prompts may already reach.
class OtherWindowPrompts final : public PermissionPrompts {
 public:
  bool ensureAccessibilityTrusted(bool) override { return false; }
};

// Notes whether the workers had stopped when the first main window built while it watches went.
class WindowEndWatch final : public QObject {
 public:
  explicit WindowEndWatch(WorkerService& work) : work_(work) { qApp->installEventFilter(this); }
  ~WindowEndWatch() override { qApp->removeEventFilter(this); }

  bool windowEnded() const { return windowEnded_; }
  bool workStoppedFirst() const { return workStoppedFirst_; }

  bool eventFilter(QObject* watched, QEvent*) override {
    if (!watching_ && qobject_cast<QMainWindow*>(watched) != nullptr) {
      watching_ = true;
      connect(watched, &QObject::destroyed, this, [this] {
        windowEnded_ = true;
        workStoppedFirst_ = work_.stopped();
      });
    }
    return false;
  }

 private:
  WorkerService& work_;
  bool watching_ = false;
  bool windowEnded_ = false;
  bool workStoppedFirst_ = false;
};

TEST(ApplicationShutdown, ClosingTheWindowWaitsForAPermissionJobHeldOpen) {
  QApplication& app = qtApp(/*offscreen=*/true);
  FakeUserDefaults defaults;
  auto accessibility = std::make_shared<ReadingHold>();
  AppRuntime runtime;
  auto application = std::make_unique<Application>(
      app, runtime,
      std::make_unique<DesktopPlatform>(fakeDesktop(std::make_unique<HeldAccessibility>(accessibility), defaults)));

  // The card's Enable button: its job asks the prompts, which read the trust, on a worker.
  accessibility->hold();
  application->chatModel().enableAccessibility();
  ASSERT_TRUE(accessibility->waitUntilHolding(10s));

  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    accessibility->release();
  });
  application->window()->close();
  application.reset();  // the job goes on into the prompts after the release: they must still be there
  releaser.join();
  runtime.work->stop();
}

TEST(ApplicationShutdown, AStartThatFailsStopsTheWorkersBeforeTheDesktopGoes) {
  QApplication& app = qtApp(/*offscreen=*/true);
  FakeUserDefaults defaults;
  auto reading = std::make_shared<ReadingHold>();
  AppRuntime runtime;
  auto desktop =
      std::make_unique<DesktopPlatform>(fakeDesktop(std::make_unique<HeldAccessibility>(reading), defaults));
  // The first readings, as the program starts them with the desktop, held in the trust reading.
  reading->hold();
  desktop->readInitialPermissions(*runtime.work);
  ASSERT_TRUE(reading->waitUntilHolding(10s));
  // A desktop already serving another window makes building the application throw.
  OtherWindowPrompts otherWindow;
  desktop->prompts.forwardTo(&otherWindow);

  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    reading->release();
  });
  EXPECT_THROW({ Application application(app, runtime, std::move(desktop)); }, std::logic_error);
  releaser.join();
  runtime.work->stop();
  EXPECT_FALSE(reading->destroyedDuringReading()) << "the desktop went while its first readings still read it";
}

TEST(ApplicationShutdown, AStartThatFailsStopsTheWorkersBeforeTheWindowGoes) {
  QApplication& app = qtApp(/*offscreen=*/true);
  FakeUserDefaults defaults;
  AppRuntime runtime;
  auto desktop = std::make_unique<DesktopPlatform>(
      fakeDesktop(std::make_unique<platform::FakeAccessibility>(), defaults));
  // A desktop already serving another window makes the start fail once the window is built.
  OtherWindowPrompts otherWindow;
  desktop->prompts.forwardTo(&otherWindow);

  WindowEndWatch watch(*runtime.work);
  EXPECT_THROW({ Application application(app, runtime, std::move(desktop)); }, std::logic_error);
  ASSERT_TRUE(watch.windowEnded()) << "the start failed before it built the window";
  EXPECT_TRUE(watch.workStoppedFirst()) << "the window went while the workers still ran";
  runtime.work->stop();
}

}  // namespace
}  // namespace kestrune::testing
