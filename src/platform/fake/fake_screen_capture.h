#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "platform/screen_capture.h"

namespace kestrune::platform {

// Returns given pixels, or throws a given error; counts calls.
class FakeScreenCapture final : public ScreenCapture {
 public:
  CapturedImage captureMainDisplay() override;
  void captureMainDisplayInto(CapturedImage& into) override;
  void setImage(CapturedImage image);
  void setError(std::optional<ScreenCaptureError> error);
  // Called for every capture before answering (e.g. to script failures); may throw.
  void setHook(std::function<void(int callIndex)> hook);
  int calls() const;

 private:
  mutable std::mutex mutex_;
  CapturedImage image_;
  std::optional<ScreenCaptureError> error_;
  std::function<void(int)> hook_;
  int calls_ = 0;
};

}  // namespace kestrune::platform
