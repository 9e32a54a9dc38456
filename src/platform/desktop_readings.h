#pragma once

// Facts about the desktop that the window asks about again and again: whether a grab of the
// screen works, and whether a compositing manager runs (only then can windows be translucent).
// An implementation keeps one connection and refreshes the facts from the desktop's own change
// events where it offers them, so a question costs neither a thread nor a new connection.

#include "platform/screen_capture.h"

namespace kestrune::platform {

class DesktopReadings {
 public:
  virtual ~DesktopReadings() = default;
  // Any thread; answers from what is kept, without a round trip to the server.
  virtual bool compositingManagerRunning() = 0;
  // Any thread; may take one round trip (it grabs one pixel).
  virtual ScreenCaptureProbe probeScreenCapture() = 0;
};

}  // namespace kestrune::platform
