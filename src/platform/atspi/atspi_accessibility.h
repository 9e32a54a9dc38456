#pragma once

// The accessibility back end over AT-SPI 2, spoken directly on D-Bus (libdbus).
//
// Every request borrows a private connection to the accessibility bus from a pool, so walks on
// several threads run side by side without sharing a connection; calls that one request needs
// are sent together and answered together. Applications that answer the bulk cache read get
// their roles, names, descriptions and states from one call; others are read element by element.
// An application that stays silent for the call time-out in two rounds of calls in a row is
// treated as unresponsive for the rest of that application view, so a hung application costs
// two time-outs, and one slow answer costs only the call that waited for it.

#include <chrono>
#include <memory>

#include "platform/accessibility.h"
#include "platform/display.h"

namespace kestrune::platform {

struct AtspiOptions {
  // How long an application may stay silent before a call to it gives up. An application that
  // keeps answering other calls (several walkers queue calls behind each other) counts as busy,
  // and its calls wait up to `busyLimit`.
  std::chrono::milliseconds callTimeout{500};
  std::chrono::milliseconds busyLimit{5000};
  // Time-out of the bulk cache read, which answers for the whole application at once.
  std::chrono::milliseconds bulkTimeout{2000};
  // Whether to use the bulk cache read where the application answers it.
  bool useBulkCache = true;
};

// `mainDisplay` places AXPosition in the main display's coordinates (origin at its top-left
// corner); without one, X screen coordinates are used as they are.
std::unique_ptr<Accessibility> createAtspiAccessibility(std::shared_ptr<Display> mainDisplay = nullptr,
                                                        AtspiOptions options = {});

}  // namespace kestrune::platform
