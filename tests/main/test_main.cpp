// The main of every test executable: the platform layer is set up before any test (or any
// thread a test starts) touches it, as in the application's own main.

#include <gmock/gmock.h>

#include "platform/initialize.h"

int main(int argc, char** argv) {
  kestrune::platform::initialize();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
