/*
 * Serves captures from a stored image or error and counts them. Each capture reads its call index
 * and the hook under the lock. It then runs the hook outside the lock, so the hook may call
 * setImage or setError, and answers from the state as it is after the hook.
 */
#include "platform/fake/fake_screen_capture.h"

namespace kestrune::platform {

CapturedImage FakeScreenCapture::captureMainDisplay() {
  CapturedImage out;
  captureMainDisplayInto(out);
  return out;
}

void FakeScreenCapture::captureMainDisplayInto(CapturedImage& into) {
  std::function<void(int)> hook;
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    index = calls_++;
    hook = hook_;
  }
  // A throwing hook ends the capture, but the call is already counted.
  if (hook) hook(index);
  std::lock_guard lock(mutex_);
  // A set error takes precedence over the image.
  if (error_) throw *error_;
  into.width = image_.width;
  into.height = image_.height;
  into.stride = image_.stride;
  into.layout = image_.layout;
  into.pixels.assign(image_.pixels.begin(), image_.pixels.end());  // keeps the buffer's memory
}

void FakeScreenCapture::setImage(CapturedImage image) {
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
}

void FakeScreenCapture::setError(std::optional<ScreenCaptureError> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void FakeScreenCapture::setHook(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

int FakeScreenCapture::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace kestrune::platform
