// The whole window over a fake desktop: quitting while a job of the window still runs on a worker
// waits for that job before anything it uses goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/desktop_platform.h"
#include "app/model/chat_model.h"
#include "app/qt_test_app.h"
#include "platform/fake/fake_accessibility.h"
#include "platform/fake/fake_user_defaults.h"
#include "support/fake_desktop.h"

#include <QWidget>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// The accessibility of a fake desktop whose trust reading can be held open: the next reading
// after hold() waits until release().
class HeldAccessibility final : public platform::Accessibility {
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

  bool isProcessTrusted() override {
    std::unique_lock lock(mutex_);
    if (held_) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    }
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
  platform::FakeAccessibility fake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool holding_ = false;
};

TEST(ApplicationShutdown, ClosingTheWindowWaitsForAPermissionJobHeldOpen) {
  QApplication& app = qtApp(/*offscreen=*/true);
  FakeUserDefaults defaults;
  auto owned = std::make_unique<HeldAccessibility>();
  HeldAccessibility& accessibility = *owned;
  AppRuntime runtime;
  auto application = std::make_unique<Application>(
      app, runtime, std::make_unique<DesktopPlatform>(fakeDesktop(std::move(owned), defaults)));

  // The card's Enable button: its job asks the prompts, which read the trust, on a worker.
  accessibility.hold();
  application->chatModel().enableAccessibility();
  ASSERT_TRUE(accessibility.waitUntilHolding(10s));

  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    accessibility.release();
  });
  application->window()->close();
  application.reset();  // the job goes on into the prompts after the release: they must still be there
  releaser.join();
  runtime.work->stop();
}

}  // namespace
}  // namespace kestrune::testing
