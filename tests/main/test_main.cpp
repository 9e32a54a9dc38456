// The main of every test executable: the platform layer is set up before any test (or any
// thread a test starts) touches it, as in the application's own main.

#include <gmock/gmock.h>

#include "platform/initialize.h"

#if defined(__SANITIZE_THREAD__)
// Thread-sanitizer suppressions, compiled in so that every way of running the tests uses them.
// Only internals of third-party libraries built without the sanitizer belong here.
extern "C" const char* __tsan_default_suppressions() {
  // cpp-httplib (the fake backend's server): its worker pool hands each request's buffers from
  // thread to thread through synchronisation the sanitizer does not see in an uninstrumented
  // library, so its own memcpy/memcmp/send on those buffers are reported as races.
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
