#pragma once

#include <atomic>

#include "platform/desktop_readings.h"

namespace kestrune::platform {

// Answers what it is told; counts the capture probes.
class FakeDesktopReadings final : public DesktopReadings {
 public:
  bool compositingManagerRunning() override { return compositing.load(); }
  ScreenCaptureProbe probeScreenCapture() override {
    probes.fetch_add(1);
    return capture.load();
  }

  std::atomic<bool> compositing{false};
  std::atomic<ScreenCaptureProbe> capture{ScreenCaptureProbe::works};
  std::atomic<int> probes{0};
};

}  // namespace kestrune::platform
