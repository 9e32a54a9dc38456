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
#include "platform/fake/fake_desktop_readings.h"
#include "platform/fake/fake_display.h"
#include "platform/fake/fake_input.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_user_defaults.h"
#include "platform/fake/fake_workspace.h"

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

class NoProcesses final : public platform::ProcessRunner {
 public:
  platform::ProcessOutcome run(const platform::ProcessRequest&, std::stop_token) override {
    throw platform::ProcessLaunchError("no processes on a fake desktop");
  }
};

class NoTerminal final : public platform::TerminalLauncher {
 public:
  std::unique_ptr<platform::TerminalWindow> open(const std::vector<std::string>&) override {
    throw platform::ProcessLaunchError("no terminal on a fake desktop");
  }
};

std::unique_ptr<platform::Desktop> fakeDesktop(std::unique_ptr<platform::Accessibility> accessibility,
                                               UserDefaults& defaults) {
  auto desktop = std::make_unique<platform::Desktop>();
  desktop->display = std::make_shared<platform::FakeDisplay>(1, Rect{0, 0, 1280, 800});
  desktop->input = std::make_unique<platform::FakeInput>(Clock::system());
  desktop->accessibility = std::move(accessibility);
  desktop->workspace = std::make_unique<platform::FakeWorkspace>();
  desktop->capture = std::make_unique<platform::FakeScreenCapture>();
  desktop->readings = std::make_unique<platform::FakeDesktopReadings>();
  desktop->processes = std::make_unique<NoProcesses>();
  desktop->terminal = std::make_unique<NoTerminal>();
  desktop->terminalEmulatorFound = [] { return false; };
  desktop->userDefaults = &defaults;
  return desktop;
}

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
