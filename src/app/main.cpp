#include <cstring>
#include <iostream>

#include "build_config.h"
#include "platform/initialize.h"

// The chat window arrives with the application shell; until then the binary says what it is.
int main(int argc, char** argv) {
  kestrune::platform::initialize();
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "kestrune " << kestrune::build::kVersion << "\n";
    return 0;
  }
  std::cout << "kestrune " << kestrune::build::kVersion << "\n"
            << "The chat window is not built yet: this build has the foundations of the assistant only.\n";
  return 0;
}
